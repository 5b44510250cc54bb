// The sound device on DirectSound: one static buffer per clip; a play uses
// an idle copy of it or duplicates it, so plays of one clip overlap. Any
// failure while starting gives a device that accepts every call and plays
// nothing. dsound.dll is loaded from the system directory by full path.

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

// A clip's number is its index in clips_. Clips are not removed before the device goes, so numbers
// already handed out stay valid.
class DirectSoundDevice : public plat::SoundDevice {
 public:
  DirectSoundDevice() { open(); }
  // The order matters: buffers before the device that made them, then the window the device was
  // tied to, and last the library whose code the releases run.
  ~DirectSoundDevice() override {
    for (Clip& c : clips_) {
      for (IDirectSoundBuffer*& b : c.copies) releaseCom(b);
    }
    releaseCom(device_);
    if (window_ != nullptr) DestroyWindow(window_);
    if (library_ != nullptr) FreeLibrary(library_);
  }

  int addClip(const plat::WaveClip& clip) override {
    Clip c;
    // Kept for the device's whole life, because a lost buffer has to be filled again from it.
    c.data = clip.data;
    if (device_ != nullptr) c.copies.push_back(makeBuffer(clip, c.data));
    // A clip that cannot be played still gets a number, but with an empty copies list, which
    // play() checks. The numbers so stay in step with the calls.
    if (!c.copies.empty() && c.copies.front() == nullptr) c.copies.clear();
    clips_.push_back(std::move(c));
    return static_cast<int>(clips_.size()) - 1;
  }

  // The first play uses copies[0]. A second one while that still sounds adds copies[1]; once [0]
  // has ended, a third takes [0] again. The list thus grows to the highest number of overlapping
  // plays.
  void play(int clip) override {
    if (device_ == nullptr || clip < 0 || clip >= static_cast<int>(clips_.size())) return;
    Clip& c = clips_[static_cast<std::size_t>(clip)];
    if (c.copies.empty()) return;
    IDirectSoundBuffer* chosen = nullptr;
    for (IDirectSoundBuffer* b : c.copies) {
      DWORD status = 0;
      if (SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) != 0) {
        restore(c);
        // Reset so that a failing GetStatus leaves 0, which counts as idle.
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
      // A duplicate shares the original's sample memory and needs no filling of its own. If it
      // cannot be made, this one play is dropped.
      if (FAILED(device_->DuplicateSoundBuffer(c.copies.front(), &copy)) || copy == nullptr) return;
      c.copies.push_back(copy);
      chosen = copy;
    }
    chosen->SetCurrentPosition(0);
    // The memory can still be lost between the status check and this call, so playing is tried
    // once more after a restore.
    if (chosen->Play(0, 0, 0) == DSERR_BUFFERLOST) {
      restore(c);
      chosen->SetCurrentPosition(0);
      chosen->Play(0, 0, 0);
    }
  }

  bool available() const override { return device_ != nullptr; }
  // A clip's buffer stops by itself at its end; the device's own mixer is
  // the system's and is left to it.
  bool pauseWhenIdle() override { return true; }

 private:
  struct Clip {
    std::vector<std::uint8_t> data;
    std::vector<IDirectSoundBuffer*> copies;  // [0] is the original
  };

  // Each early return leaves device_ null, which the other methods test before using it.
  void open() {
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    // A result above MAX_PATH is the size that would have been needed, not a length, and dir then
    // holds no path.
    if (n == 0 || n > MAX_PATH) return;
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    path += L"dsound.dll";
    library_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library_ == nullptr) return;
    using CreateFn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
    auto create = reinterpret_cast<CreateFn>(
        reinterpret_cast<void*>(GetProcAddress(library_, "DirectSoundCreate")));
    if (create == nullptr) return;
    if (FAILED(create(nullptr, &device_, nullptr)) || device_ == nullptr) {
      device_ = nullptr;
      return;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &soundWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RainpondSoundWindow";
    RegisterClassExW(&wc);  // fails harmlessly when registered before
    // Not shown: it exists because SetCooperativeLevel requires a window.
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (window_ == nullptr || FAILED(device_->SetCooperativeLevel(window_, DSSCL_NORMAL))) {
      // Back to the silent state; the window and the library are left to the destructor.
      releaseCom(device_);
    }
  }

  IDirectSoundBuffer* makeBuffer(const plat::WaveClip& clip,
                                 const std::vector<std::uint8_t>& data) {
    if ((clip.bitsPerSample != 8 && clip.bitsPerSample != 16) || clip.channels < 1 ||
        clip.channels > 2 || clip.sampleRate < DSBFREQUENCY_MIN ||
        clip.sampleRate > DSBFREQUENCY_MAX) {
      return nullptr;
    }
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = WAVE_FORMAT_PCM;
    fmt.nChannels = clip.channels;
    fmt.nSamplesPerSec = clip.sampleRate;
    fmt.wBitsPerSample = clip.bitsPerSample;
    // Bytes per frame: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at 44100 Hz that makes
    // 176400 bytes a second.
    fmt.nBlockAlign = static_cast<WORD>(clip.channels * clip.bitsPerSample / 8);
    fmt.nAvgBytesPerSec = clip.sampleRate * fmt.nBlockAlign;
    // Cuts off an incomplete last frame: 1003 bytes at 4 per frame become 1000.
    const std::size_t bytes = data.size() - data.size() % fmt.nBlockAlign;
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX) return nullptr;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    // Heard whichever window has the focus (the saver's, not ours).
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = static_cast<DWORD>(bytes);
    desc.lpwfxFormat = &fmt;
    IDirectSoundBuffer* buffer = nullptr;
    if (FAILED(device_->CreateSoundBuffer(&desc, &buffer, nullptr)) || buffer == nullptr)
      return nullptr;
    // releaseCom() also nulls the pointer, so a failed fill returns null.
    if (!fill(buffer, data, bytes)) releaseCom(buffer);
    return buffer;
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

  HMODULE library_ = nullptr;
  IDirectSound* device_ = nullptr;
  HWND window_ = nullptr;
  std::vector<Clip> clips_;
};

}  // namespace

std::unique_ptr<plat::SoundDevice> openDirectSound() {
  return std::make_unique<DirectSoundDevice>();
}

}  // namespace win32plat
