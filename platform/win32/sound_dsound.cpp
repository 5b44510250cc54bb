// The sound device on DirectSound: one static buffer per clip; a play uses
// an idle copy of it or duplicates it, so plays of one clip overlap. While
// nothing sounds the DirectSound object is released with its buffers: its
// mixer (Wine's, at least) mixes silence for as long as it lives. The next play
// creates it again and uploads the clip it plays (a clip of at most a few
// hundred kilobytes, copied in well under a millisecond); the clips' bytes
// stay here meanwhile. Any failure while starting gives a device that
// accepts every call and plays nothing. dsound.dll is loaded from the system
// directory by full path.

#include <cstring>
#include <vector>

#include "platform/win32/win32.h"

// Win32 after the seam headers: its macros would rename their names.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

namespace win32plat {
namespace {

template <class T>
void releaseCom(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

LRESULT CALLBACK soundWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class DirectSoundDevice : public plat::SoundDevice {
 public:
  DirectSoundDevice() { available_ = start() && openDevice(); }
  ~DirectSoundDevice() override {
    closeDevice();
    if (window_ != nullptr) DestroyWindow(window_);
    if (library_ != nullptr) FreeLibrary(library_);
  }

  int addClip(const plat::WaveClip& clip) override {
    Clip c;
    c.usable = describe(clip, c.format, c.bytes);
    c.data = clip.data;
    // Uploaded now, while the device is open: a clip DirectSound refuses
    // is known from the start and never tried again.
    if (c.usable && device_ != nullptr) c.usable = upload(c);
    clips_.push_back(std::move(c));
    return static_cast<int>(clips_.size()) - 1;
  }

  void play(int clip) override {
    if (!available_ || clip < 0 || clip >= static_cast<int>(clips_.size())) return;
    Clip& c = clips_[static_cast<std::size_t>(clip)];
    if (!c.usable) return;
    // Released by pauseWhenIdle(): open again. A device that has gone since
    // (unplugged) stays silent until a later play finds one.
    if (device_ == nullptr && !openDevice()) return;
    if (c.copies.empty() && !upload(c)) return;
    IDirectSoundBuffer* chosen = nullptr;
    for (IDirectSoundBuffer* b : c.copies) {
      DWORD status = 0;
      if (SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) != 0) {
        restore(c);
        status = 0;
        b->GetStatus(&status);
      }
      if ((status & DSBSTATUS_PLAYING) == 0) {
        chosen = b;
        break;
      }
    }
    if (chosen == nullptr) {
      IDirectSoundBuffer* copy = nullptr;
      if (FAILED(device_->DuplicateSoundBuffer(c.copies.front(), &copy)) || copy == nullptr) return;
      c.copies.push_back(copy);
      chosen = copy;
    }
    chosen->SetCurrentPosition(0);
    if (chosen->Play(0, 0, 0) == DSERR_BUFFERLOST) {
      restore(c);
      chosen->SetCurrentPosition(0);
      chosen->Play(0, 0, 0);
    }
  }

  bool available() const override { return available_; }

  // A clip's buffer stops by itself at its end; once none plays, the
  // DirectSound object goes, and its mixer with it.
  bool pauseWhenIdle() override {
    if (device_ == nullptr) return true;
    for (const Clip& c : clips_) {
      for (IDirectSoundBuffer* b : c.copies) {
        DWORD status = 0;
        if (SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0) return false;
      }
    }
    closeDevice();
    return true;
  }

 private:
  struct Clip {
    bool usable = false;  // a format DirectSound plays, and it took it
    WAVEFORMATEX format{};
    std::size_t bytes = 0;  // whole sample frames of data
    std::vector<std::uint8_t> data;
    std::vector<IDirectSoundBuffer*> copies;  // [0] is the original; none while closed
  };

  // The library and the window the device's focus is tied to, once.
  bool start() {
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return false;
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    path += L"dsound.dll";
    library_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library_ == nullptr) return false;
    create_ = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DirectSoundCreate")));
    if (create_ == nullptr) return false;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &soundWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RainpondSoundWindow";
    RegisterClassExW(&wc);  // fails harmlessly when registered before
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
    return window_ != nullptr;
  }

  bool openDevice() {
    if (FAILED(create_(nullptr, &device_, nullptr)) || device_ == nullptr) {
      device_ = nullptr;
      return false;
    }
    if (FAILED(device_->SetCooperativeLevel(window_, DSSCL_NORMAL))) {
      releaseCom(device_);
      return false;
    }
    return true;
  }

  // The buffers go before the object that made them.
  void closeDevice() {
    for (Clip& c : clips_) {
      for (IDirectSoundBuffer*& b : c.copies) releaseCom(b);
      c.copies.clear();
    }
    releaseCom(device_);
  }

  static bool describe(const plat::WaveClip& clip, WAVEFORMATEX& fmt, std::size_t& bytes) {
    if ((clip.bitsPerSample != 8 && clip.bitsPerSample != 16) || clip.channels < 1 ||
        clip.channels > 2 || clip.sampleRate < DSBFREQUENCY_MIN ||
        clip.sampleRate > DSBFREQUENCY_MAX) {
      return false;
    }
    fmt = WAVEFORMATEX{};
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = clip.channels;
    fmt.nSamplesPerSec = clip.sampleRate;
    fmt.wBitsPerSample = clip.bitsPerSample;
    fmt.nBlockAlign = static_cast<WORD>(clip.channels * clip.bitsPerSample / 8);
    fmt.nAvgBytesPerSec = clip.sampleRate * fmt.nBlockAlign;
    bytes = clip.data.size() - clip.data.size() % fmt.nBlockAlign;
    return bytes >= DSBSIZE_MIN && bytes <= DSBSIZE_MAX;
  }

  // Makes the clip's original buffer on the open device and fills it.
  bool upload(Clip& c) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    // Heard whichever window has the focus (the saver's, not ours).
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = static_cast<DWORD>(c.bytes);
    desc.lpwfxFormat = &c.format;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(device_->CreateSoundBuffer(&desc, &buffer, nullptr)) || buffer == nullptr)
      return false;
    if (!fill(buffer, c.data, c.bytes)) {
      releaseCom(buffer);
      return false;
    }
    c.copies.push_back(buffer);
    return true;
  }

  static bool fill(IDirectSoundBuffer* buffer, const std::vector<std::uint8_t>& data,
                   std::size_t bytes) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(buffer->Lock(0, static_cast<DWORD>(bytes), &p1, &n1, &p2, &n2, 0))) return false;
    // Lock may hand the range back in two pieces when it wraps round the buffer's end. Each copy
    // is limited to the smaller of its piece and the bytes left.
    std::memcpy(p1, data.data(), std::min<std::size_t>(n1, bytes));
    if (p2 != nullptr && n1 < bytes)
      std::memcpy(p2, data.data() + n1, std::min<std::size_t>(n2, bytes - n1));
    buffer->Unlock(p1, n1, p2, n2);
    return true;
  }

  void restore(Clip& c) {
    IDirectSoundBuffer* original = c.copies.front();
    // Restore brings back the memory but not the samples, so they are written again.
    if (SUCCEEDED(original->Restore())) {
      DWORD size = 0;
      DSBCAPS caps{};
      caps.dwSize = sizeof(caps);
      if (SUCCEEDED(original->GetCaps(&caps))) size = caps.dwBufferBytes;
      // The clip's data may be longer than the buffer by a partial frame, hence the smaller of the
      // two sizes.
      fill(original, c.data, std::min<std::size_t>(size, c.data.size()));
    }
  }

  using CreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
  HMODULE library_ = nullptr;
  CreateFn create_ = nullptr;
  HWND window_ = nullptr;
  bool available_ = false;          // a device could be opened at the start
  IDirectSound* device_ = nullptr;  // none while paused
  std::vector<Clip> clips_;
};

}  // namespace

std::unique_ptr<plat::SoundDevice> openDirectSound() {
  return std::make_unique<DirectSoundDevice>();
}

}  // namespace win32plat
