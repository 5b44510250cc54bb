// Component services the saver is built on: errors, the application object,
// timer components, forms, threads with a synchronised call, the random
// generator, picture holders, the per-user store and the sound device.
//
// Everything here is portable code written against ws.h, except what a
// platform plugs in through plat::services() (store, sound, picture
// decoders, thread priority).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ws.h"

namespace dlg {
class SettingsView;  // platform/dialog.h
}

namespace plat {

// ---------------------------------------------------------------- errors
// The platform's exceptions. what() is the text shown to the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class RegistryError : public Error {  // wrong kind, failed write
 public:
  using Error::Error;
};
class PictureError : public Error {  // missing, unsupported, undecodable
 public:
  using Error::Error;
};
class ConvertError : public Error {  // text that is not a number
 public:
  using Error::Error;
};
class SoundError : public Error {  // malformed wave data
 public:
  using Error::Error;
};

// ---------------------------------------------------------------- application
// The application object: shows errors raised in handlers, owns the hidden
// window through which other threads have the main thread run a routine.
class Application {
 public:
  static Application& instance();
  // Creates the hidden application window. Call on the main thread after
  // the backend is installed, before any thread uses synchronize().
  void initialize();
  // The message box caption.
  std::string title = "Rainpond";
  // Shows the error's text in a message box (the handler-error policy of
  // timers, forms and the dialog loop).
  void showException(const std::exception& e);
  // Queues fn for the main thread, posts a wake-up to the hidden window and
  // waits without a time limit until the main loop has run it. On the main
  // thread itself fn runs at once.
  void synchronize(const std::function<void()>& fn);
  ws::HWND window() const { return window_; }
  // Runs the queued routines (the hidden window's procedure does this).
  void runQueued();
  // Main thread: runs queued routines as they arrive until done() holds.
  // Whoever changes what done() looks at calls wakeQueue() afterwards.
  void runQueuedUntil(const std::function<bool()>& done);
  void wakeQueue();
  // Forgets the hidden window and fails the routines still queued (the
  // window system it lived in is going away).
  void reset();

 private:
  ws::HWND window_ = 0;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable done_;
  struct Call {
    const std::function<void()>* fn;
    bool done = false;
    std::exception_ptr error;
  };
  std::vector<Call*> queue_;
};

// Forgets what the components hold of the installed window system: the
// application's hidden window, the timer components' window and timers.
// Whoever installs a window system in place of another calls it.
void resetComponents();

// ---------------------------------------------------------------- timer
namespace detail {
void resetTimers();
}

// Timer component: while enabled and interval > 0, onTimer runs on the main
// thread every interval ms, dispatched by the running message loop. Changing
// the interval or enabling restarts the count at once. An exception thrown
// by onTimer is shown by Application::showException and the timer goes on.
class Timer {
 public:
  explicit Timer(std::uint32_t intervalMs = 1000, bool enabled = true);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::uint32_t interval() const { return interval_; }
  void setInterval(std::uint32_t ms);
  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  std::function<void()> onTimer;

  // Run by the timers' hidden window.
  void fire();

 private:
  friend void detail::resetTimers();
  void update();
  std::uint32_t interval_;
  bool enabled_;
  std::uintptr_t id_;
  bool running_ = false;
};

// ---------------------------------------------------------------- form
// A form: its components are members, so they exist before FormCreate runs.
// createForm<T>(args) constructs the object, then runs FormCreate; an error
// in FormCreate is shown with its text and the form still exists.
class Form {
 public:
  virtual ~Form() = default;
  virtual void FormCreate() {}
};

template <class T, class... Args>
std::unique_ptr<T> createForm(Args&&... args) {
  auto form = std::make_unique<T>(std::forward<Args>(args)...);
  try {
    form->FormCreate();
  } catch (const std::exception& e) {
    Application::instance().showException(e);
  }
  return form;
}

// ---------------------------------------------------------------- thread
// A worker thread created suspended or running. suspend() asks the worker to
// stop at its next safe point (the end of a synchronised call, or
// checkSuspended()); resume() lets it go on. The worker is never killed
// mid-work.
class Thread {
 public:
  explicit Thread(bool createSuspended);
  virtual ~Thread();  // terminates, resumes and joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A thread created running starts at the first resume(): execute() must
  // not run before the derived object is complete, so a derived class that
  // asks for a running thread calls resume() at the end of its constructor.
  void resume();
  // From the main thread: the worker stops at its next safe point. From the
  // worker itself: it stops right here until resumed.
  void suspend();
  bool suspended() const;
  void terminate();
  bool terminated() const { return terminated_.load(); }
  // True once execute() has returned.
  bool finished() const { return finished_.load(); }
  // Terminates, resumes and waits until execute() has returned, running
  // synchronised calls meanwhile when called on the main thread. A derived
  // class whose execute() uses its own members calls this first in its
  // destructor (the base destructor runs after those members are gone).
  void stop();
  // Priority one step below normal (the platform's notion of it).
  void setLowerPriority();
  // For an owner that goes away without waiting (main thread). A worker
  // that is not working (never started, parked at a safe point, finished)
  // is stopped and destroyed at once. A worker in the middle of its work is
  // told to terminate and left to end on its own: it no longer counts as
  // busy, nobody joins it, and the object is kept until the process ends.
  static void release(std::unique_ptr<Thread> thread);
  // How many workers release() has left to end on their own so far.
  static int abandoned();

 protected:
  virtual void execute() = 0;
  // Has the main thread run fn (Application::synchronize), then stops here
  // while suspended.
  void synchronize(const std::function<void()>& fn);
  // Waits while suspended (and not terminated).
  void checkSuspended();

 private:
  void start();
  void run();
  void safePoint();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool suspended_;
  bool started_ = false;
  bool parked_ = false;     // the worker waits at a safe point
  bool lower_ = false;      // asked for the lower priority
  bool lowerDone_ = false;  // the worker has applied it
  bool abandoned_ = false;  // left to end on its own by release()
};

// ---------------------------------------------------------------- random
// The shared generator: 32-bit linear congruential, seedable. random(n) is
// uniform in 0 .. n-1 (0 for n <= 0). Main thread only.
void randomize();  // seed from the clock
void randSeed(std::uint32_t seed);
std::uint32_t randSeed();
std::int32_t random(std::int32_t n);

// ---------------------------------------------------------------- pictures
// A decoded picture: 32-bit pixels B,G,R,X, top-down, stride = width.
// A decoder that scales down while decoding (or renders a drawing larger)
// reports the picture's own size in sourceWidth x sourceHeight; 0 there
// means the same as width x height.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
};

// Decoder entry point for one file format. `name` is for error texts; the
// target size (0 when unknown) lets a decoder scale down while decoding, as
// long as the result stays at least as large as the target.
using DecodeFn = Image (*)(std::span<const std::uint8_t> data, const std::string& name,
                           std::int32_t targetW, std::int32_t targetH);

// Registers a format by lower-case extension without the dot ("jpg").
void registerPictureFormat(const std::string& ext, DecodeFn fn);
DecodeFn findPictureFormat(const std::string& ext);  // case-insensitive
std::vector<std::string> pictureExtensions();

// Limits every decoder enforces before allocating.
inline constexpr std::int32_t kMaxPictureSide = 32768;
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;
inline constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{256} << 20;
// Memory one decode may take besides the file's bytes: the decoded pixels
// plus the decoder's picture-sized buffers (row-sized ones are not counted).
// A picture that would need more is refused.
inline constexpr std::int64_t kMaxDecodeBytes = std::int64_t{256} << 20;

// Picture holder: loads a file by its extension among the registered
// formats, reports its size and draws it stretched into a rectangle.
class Picture {
 public:
  // Throws PictureError naming the file and the reason.
  void loadFromFile(const std::string& path, std::int32_t targetW = 0, std::int32_t targetH = 0);
  void loadFromMemory(std::span<const std::uint8_t> data, const std::string& ext,
                      const std::string& name, std::int32_t targetW = 0, std::int32_t targetH = 0);
  void assign(Image image) { image_ = std::move(image); }
  void clear() { image_ = Image{}; }
  bool empty() const { return image_.width == 0 || image_.height == 0; }
  std::int32_t width() const { return image_.width; }
  std::int32_t height() const { return image_.height; }
  // The picture's own size, which the fit on the screen goes by; the decoded
  // pixels (width() x height()) may be fewer, or more for a drawing.
  std::int32_t sourceWidth() const {
    return image_.sourceWidth > 0 ? image_.sourceWidth : image_.width;
  }
  std::int32_t sourceHeight() const {
    return image_.sourceHeight > 0 ? image_.sourceHeight : image_.height;
  }
  const Image& image() const { return image_; }
  // Stretches the picture over r of dst (clipped to dst): area averaging
  // when shrinking, bilinear when enlarging.
  void stretchDraw(ws::Bitmap& dst, const ws::Rect& r) const;
  void stretchDraw(const ws::PixelSurface& dst, const ws::Rect& r) const;

 private:
  Image image_;
};

// ---------------------------------------------------------------- store
// Per-user store with typed values, like a registry key of the current
// user. Kinds are kept, so reading a value of another kind is detectable.
class UserStore {
 public:
  virtual ~UserStore() = default;
  // Opens a key path such as "software\\Lagunet"; creates it when asked.
  // False when it does not exist and may not be created.
  virtual bool openKey(const std::string& key, bool canCreate) = 0;
  // Commits what was written since openKey. Throws RegistryError when the
  // commit fails (the stored values then stay as they were before).
  virtual void closeKey() = 0;
  virtual bool valueExists(const std::string& name) = 0;
  // Wrong kind or missing integer: RegistryError.
  virtual std::int32_t readInteger(const std::string& name) = 0;
  // Missing string: empty. Wrong kind: RegistryError.
  virtual std::string readString(const std::string& name) = 0;
  // A number kept in any 4-byte form, for values that other programs
  // write: an integer, or where the store has binary data (the registry),
  // also exactly 4 bytes of it, little-endian. Missing or any other kind:
  // RegistryError. readInteger keeps refusing binary data.
  virtual std::int32_t readFourByteNumber(const std::string& name) { return readInteger(name); }
  virtual void writeInteger(const std::string& name, std::int32_t value) = 0;
  virtual void writeString(const std::string& name, const std::string& value) = 0;
  bool readBool(const std::string& name) { return readInteger(name) != 0; }
  void writeBool(const std::string& name, bool v) { writeInteger(name, v ? 1 : 0); }
};

// ---------------------------------------------------------------- sound
// One PCM clip parsed from a WAVE file.
struct WaveClip {
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;  // 8 or 16
  std::uint16_t channels = 0;       // 1
  std::vector<std::uint8_t> data;   // the "data" chunk as stored
  double seconds() const;
};
// Parses RIFF/WAVE with "fmt " and "data" chunks, PCM 8/16-bit mono.
// Anything else: SoundError with a clear text.
WaveClip parseWave(std::span<const std::uint8_t> bytes, const std::string& name);

// The sound device. play() starts a clip once and returns at once; copies
// still sounding are not cut, so plays overlap. A device that could not be
// opened accepts every call and plays nothing.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Returns the clip's number for play().
  virtual int addClip(const WaveClip& clip) = 0;
  virtual void play(int clip) = 0;
  virtual bool available() const = 0;
};

// ---------------------------------------------------------------- command line
// The program's arguments as UTF-8 (ParamStr / ParamCount). paramStr(0) is
// the program; paramStr(i) for i > paramCount() is empty.
void setCommandLine(std::vector<std::string> args);
int paramCount();
std::string paramStr(int i);
// StrToInt: a decimal integer (optional sign) filling the whole text, else
// ConvertError with a text naming it.
std::int32_t strToInt(const std::string& text);

// ---------------------------------------------------------------- services
// What the platform plugs in. The null backend installs in-memory ones; a
// real platform installs its own. Unset factories give a silent sound
// device and a store that throws on every call.
struct Services {
  std::function<std::unique_ptr<UserStore>()> openStore;
  std::function<std::unique_ptr<SoundDevice>()> openSound;
  std::function<void()> lowerThreadPriority;  // run on the thread itself
  // The settings dialog's window (platform/dialog.h); unset where there is
  // none.
  std::function<std::unique_ptr<dlg::SettingsView>()> openSettingsView;
};
Services& services();

std::unique_ptr<UserStore> openUserStore();
std::unique_ptr<SoundDevice> openSoundDevice();

}  // namespace plat
