// The sound device over OpenAL Soft: one buffer per clip and a pool of
// sources that grows while every source is busy. A play never stops a
// sounding copy: it takes an idle source or makes a new one. When the pool
// is at its bound and every source still sounds, the new play is dropped.
//
// Devices are not closed by their users; whatever is still open when the
// process exits is closed by an exit handler, so the mixer thread is
// stopped before the library unloads (an open device left to the library
// makes it complain on stderr, and its output is never finished).
#include <al.h>
#include <alc.h>
#include <alext.h>
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/linux.h"
#include "platform/sound.h"

namespace linuxplat {
namespace {

// More copies than this at once are not needed by anything the saver
// plays (a bird call every 8 s or more, thunder claps of about 8 s).
constexpr std::size_t kMaxSources = 32;

class OpenAlSound;

// ALSA reports a machine without a sound card with eight lines on stderr
// from inside the library, whatever OpenAL's own log level. OpenAL Soft
// loads libasound by name at run time; loading it first and giving it a
// silent error handler keeps those lines off the terminal. The library
// stays loaded for the life of the process, so the handler stays in place.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void quietAlsa() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  static const bool done = [] {
    void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return true;  // no ALSA: nothing to quieten
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, "snd_lib_error_set_handler"))) {
      set(&silentAlsaError);
    }
    return true;
  }();
  (void)done;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// Never freed: the exit handler may run after static destructors.
std::vector<OpenAlSound*>& openDevices() {
  static auto* devices = new std::vector<OpenAlSound*>;
  return *devices;
}

class OpenAlSound final : public plat::SoundDevice {
 public:
  OpenAlSound() {
    // A machine without sound is normal for a screen saver: keep the
    // library's complaints off the terminal unless the user asked for them.
    if (!std::getenv("ALSOFT_LOGLEVEL")) {
      ::setenv("ALSOFT_LOGLEVEL", "0", 0);
      quietAlsa();
    }
    device_ = alcOpenDevice(nullptr);
    if (!device_) return;
    context_ = alcCreateContext(device_, nullptr);
    if (!context_ || !alcMakeContextCurrent(context_)) {
      if (context_) alcDestroyContext(context_);
      context_ = nullptr;
      alcCloseDevice(device_);
      device_ = nullptr;
      return;
    }
    alListenerf(AL_GAIN, 1.0f);
    // OpenAL Soft 1.19.1 and later can stop the mixer thread and the
    // output while nothing sounds.
    if (alcIsExtensionPresent(device_, "ALC_SOFT_pause_device")) {
      pause_ =
          reinterpret_cast<LPALCDEVICEPAUSESOFT>(alcGetProcAddress(device_, "alcDevicePauseSOFT"));
      resume_ = reinterpret_cast<LPALCDEVICERESUMESOFT>(
          alcGetProcAddress(device_, "alcDeviceResumeSOFT"));
      if (!pause_ || !resume_) pause_ = nullptr, resume_ = nullptr;
    }
    registerForExit();
  }

  ~OpenAlSound() override {
    {
      std::lock_guard lock(registryMutex());
      auto& list = openDevices();
      list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    close();
  }

  int addClip(const plat::WaveClip& clip) override {
    const int number = static_cast<int>(buffers_.size());
    buffers_.push_back(0);
    if (!current() || clip.data.empty() || clip.data.size() > INT_MAX ||
        clip.sampleRate > INT_MAX || clip.channels != 1)
      return number;
    ALenum format;
    std::vector<std::uint8_t> samples = clip.data;
    if (clip.bitsPerSample == 8) {
      format = AL_FORMAT_MONO8;  // unsigned, as WAVE stores it
    } else if (clip.bitsPerSample == 16) {
      format = AL_FORMAT_MONO16;  // native byte order; WAVE is little-endian
      if constexpr (std::endian::native == std::endian::big)
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
          std::swap(samples[i], samples[i + 1]);
    } else {
      return number;
    }
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) return number;
    alBufferData(buffer, format, samples.data(), static_cast<ALsizei>(samples.size()),
                 static_cast<ALsizei>(clip.sampleRate));
    if (alGetError() != AL_NO_ERROR) {
      alDeleteBuffers(1, &buffer);
      return number;
    }
    buffers_.back() = buffer;
    return number;
  }

  void play(int clip) override {
    if (clip < 0 || static_cast<std::size_t>(clip) >= buffers_.size()) return;
    const ALuint buffer = buffers_[static_cast<std::size_t>(clip)];
    if (buffer == 0 || !current()) return;
    if (paused_) {
      resume_(device_);
      paused_ = false;
    }
    const ALuint source = idleSource(buffer);
    if (source == 0) return;
    alSourcePlay(source);
  }

  bool available() const override { return context_ != nullptr; }

  bool pauseWhenIdle() override {
    if (!pause_ || paused_ || !current()) return true;
    if (std::any_of(sources_.begin(), sources_.end(), sounding)) return false;
    pause_(device_);
    paused_ = true;
    return true;
  }

  // Stops the mixer and releases everything; later calls do nothing.
  void close() {
    if (!context_) return;
    alcMakeContextCurrent(context_);
    if (!sources_.empty()) {
      alSourceStopv(static_cast<ALsizei>(sources_.size()), sources_.data());
      alDeleteSources(static_cast<ALsizei>(sources_.size()), sources_.data());
    }
    for (ALuint b : buffers_)
      if (b != 0) alDeleteBuffers(1, &b);
    sources_.clear();
    buffers_.clear();
    alcMakeContextCurrent(nullptr);
    // A paused device is closed as it is: the wave output finishes its
    // file either way.
    alcDestroyContext(context_);
    alcCloseDevice(device_);
    context_ = nullptr;
    device_ = nullptr;
  }

 private:
  static void closeAllAtExit() {
    std::vector<OpenAlSound*> list;
    {
      std::lock_guard lock(registryMutex());
      list.swap(openDevices());
    }
    for (OpenAlSound* d : list) d->close();
  }

  void registerForExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(closeAllAtExit); });
    std::lock_guard lock(registryMutex());
    openDevices().push_back(this);
  }

  // Makes this device's context the current one (several devices may be
  // open at once); false when the device is not open.
  bool current() {
    if (!context_) return false;
    if (alcGetCurrentContext() != context_) alcMakeContextCurrent(context_);
    return true;
  }

  static bool sounding(ALuint source) {
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
  }

  // A source that is not sounding, bound to buffer: one already holding
  // it, else any idle one rebound, else a new one while the pool may grow.
  // 0 when every source is busy and the pool is full.
  ALuint idleSource(ALuint buffer) {
    ALuint idle = 0;
    for (ALuint s : sources_) {
      if (sounding(s)) continue;
      ALint bound = 0;
      alGetSourcei(s, AL_BUFFER, &bound);
      if (static_cast<ALuint>(bound) == buffer) return s;
      if (idle == 0) idle = s;
    }
    if (idle == 0) {
      if (sources_.size() >= kMaxSources) return 0;
      alGetError();
      alGenSources(1, &idle);
      if (alGetError() != AL_NO_ERROR) return 0;
      // Recorded rate, full volume, centred on the listener, once.
      alSourcef(idle, AL_PITCH, 1.0f);
      alSourcef(idle, AL_GAIN, 1.0f);
      alSourcei(idle, AL_SOURCE_RELATIVE, AL_TRUE);
      alSource3f(idle, AL_POSITION, 0.0f, 0.0f, 0.0f);
      alSourcei(idle, AL_LOOPING, AL_FALSE);
      sources_.push_back(idle);
    }
    alSourcei(idle, AL_BUFFER, static_cast<ALint>(buffer));
    return idle;
  }

  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  LPALCDEVICEPAUSESOFT pause_ = nullptr;  // null without the extension
  LPALCDEVICERESUMESOFT resume_ = nullptr;
  bool paused_ = false;
  std::vector<ALuint> buffers_;  // per clip; 0 when it could not be loaded
  std::vector<ALuint> sources_;
};

}  // namespace

std::unique_ptr<plat::SoundDevice> openOpenAlSound() { return std::make_unique<OpenAlSound>(); }

}  // namespace linuxplat
