// The null backend: a window system in memory under a virtual clock, an
// in-memory user store and a recording sound device. Always built; tests and
// the --snapshot option run the real saver on it.
//
// Time only moves when the message loop has nothing else to do: getMessage
// returns posted messages first, then scheduled events and timers in order
// of their virtual time (ties in the order they were set), advancing the
// clock to each. Nothing sleeps. When there is nothing at all left to do
// before the time limit, getMessage returns false as if WM_QUIT had arrived
// (`stalled()` then tells so), so a test can never hang.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/window_core.h"
#include "platform/sound.h"
#include "platform/store.h"
#include "platform/ws.h"

namespace nullplat {

// A window of the null backend: the core's record (class, title, styles,
// parent) and its place and pixels.
struct WindowInfo : ws::core::Window {
  using ws::core::Window::Window;
  ws::Rect rect;  // position and size
  bool topMost = false;
  std::unique_ptr<ws::Bitmap> pixels;  // made on first use
};

struct RecordedSound {
  std::uint64_t time;  // virtual ms
  int clip;
};

// The window model is the core's (platform/common/window_core.h); this
// backend adds the virtual clock, scheduled events and in-memory pixels.
class NullWindowSystem : public ws::core::WindowCore {
 public:
  NullWindowSystem(std::int32_t screenW = 640, std::int32_t screenH = 480);
  ~NullWindowSystem() override;

  // ---- test controls
  std::uint64_t now() const;
  // Stop getMessage at virtual time t: it returns false once nothing is due
  // at or before t. Default: no limit.
  void setTimeLimit(std::uint64_t t);
  // Runs the loop (get/translate/dispatch) until the virtual time t or
  // WM_QUIT; returns false when WM_QUIT ended it.
  bool runUntil(std::uint64_t t);
  bool runFor(std::uint64_t ms) { return runUntil(now() + ms); }
  // Moves the clock on at once, as if the code running now took `ms`:
  // timers and events that fall due meanwhile are served late, by the loop.
  void elapse(std::uint64_t ms);
  bool stalled() const;
  bool quitSeen() const { return quitsTaken() > 0; }
  // Runs fn on the main loop at virtual time t (input, cursor moves...).
  void schedule(std::uint64_t t, std::function<void()> fn);
  void setCursor(ws::Point p);
  // The user resizes a window: its client area becomes w x h (its pixels
  // are made again) and WM_SIZE is posted, as a window manager's resize
  // would bring it.
  void resizeWindow(ws::HWND hwnd, std::int32_t w, std::int32_t h);
  // The monitors' span (what virtualScreen answers); by default the screen
  // at (0, 0). Setting it makes a new, black desktop picture of its size.
  void setVirtualScreen(ws::Rect r);
  // The desktop picture (what desktopDC shows), 32 bpp, the size of the
  // virtual screen: its pixel (0, 0) is at the virtual screen's top left,
  // so a copy from the desktop's context at (x, y) reads the picture's
  // pixel (x - left, y - top).
  ws::Bitmap& desktop();
  // The monitors (what monitors() answers); by default none set, and the
  // virtual screen is one primary monitor. Setting them makes the virtual
  // screen the rectangle that spans them (with a new, black desktop when
  // its size changes) and posts WM_DISPLAYCHANGE to every top-level window,
  // as a monitor plugged in or out during a run would.
  void setMonitors(std::vector<ws::Monitor> monitors);
  // The in-memory pixels of a window (client area, 32 bpp).
  ws::PixelSurface windowSurface(ws::HWND hwnd);
  const WindowInfo* window(ws::HWND hwnd) const;
  std::vector<ws::HWND> windows() const;
  ws::HWND windowByTitle(const std::string& title) const;
  // Message boxes shown so far (text).
  const std::vector<std::string>& messageBoxes() const;
  bool cursorHidden() const;
  int blitCount() const;  // block copies onto window contexts
  // The full-screen saver's lock: set to have another process hold it.
  bool saverLockHeldElsewhere = false;
  // Cleared: the screen cannot be copied (desktopDC answers none), as on
  // Wayland compositors that offer no screen copy.
  bool desktopCopyable = true;
  // Whether this process took the lock.
  bool saverLockHeld() const;

  // ---- ws::WindowSystem beyond the core
  ws::HWND findWindow(const std::string& cls, const std::string& title) override;
  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override;
  // As resizeWindow, asked for by the program.
  bool setWindowSize(ws::HWND hwnd, std::int32_t w, std::int32_t h) override;
  ws::Point screenSize() override;
  ws::Rect virtualScreen() override;
  std::vector<ws::Monitor> monitors() override;
  ws::Point cursorPos() override;
  void setCursorNone() override;
  void showCursor(bool show) override;
  ws::HWND foregroundWindow() override;
  void setForegroundWindow(ws::HWND hwnd) override;
  void setTopMost(ws::HWND hwnd, bool topMost) override;
  bool acquireSaverLock() override;
  ws::HDC desktopDC() override;
  std::string desktopCopyRefusal() const override;
  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override;
  void messageBox(const std::string& text, const std::string& caption) override;
  std::uint64_t tickCount() override;

 protected:
  // ---- the core's backend side
  std::unique_ptr<ws::core::Window> newWindow(const ws::core::CreateArgs& args) override;
  void releaseWindow(ws::core::Window& w) override;
  void pump() override;
  Wake wait(const ws::core::Deadline* next) override;
  void posted() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Memory bitmaps are the core's; tests and benchmarks know them by this name.
using ws::core::makeMemoryBitmap;

// In-memory user store with kinds, shared by every store opened from the
// same MemoryStoreData (so a test can look at what was saved).
struct MemoryValue {
  enum Kind { Integer, String } kind;
  std::int32_t i = 0;
  std::string s;
};
struct MemoryStoreData {
  std::map<std::string, std::map<std::string, MemoryValue>> keys;  // lower-case key
  bool failWrites = false;                                         // make every commit fail
};
std::unique_ptr<plat::UserStore> makeMemoryStore(std::shared_ptr<MemoryStoreData> data);

// Sound device that records what was played, with the virtual time.
class RecordingSound : public plat::SoundDevice {
 public:
  explicit RecordingSound(NullWindowSystem& ws, bool available = true);
  int addClip(const plat::WaveClip& clip) override;
  void play(int clip) override;
  bool available() const override { return available_; }
  // Pauses while no played clip still sounds by its length in virtual time.
  bool pauseWhenIdle() override;
  std::vector<plat::WaveClip> clips;
  std::vector<RecordedSound> played;
  // Virtual times the mixer stopped and started again, in turn (stopped
  // first); a device starts mixing when it is opened.
  std::vector<std::uint64_t> pauses, resumes;
  bool paused = false;

 private:
  NullWindowSystem& ws_;
  bool available_;
};

// Installs a fresh null platform: window system, application, memory store
// and recording sound device; uninstalls on destruction. The fixture tests
// use.
class NullPlatform {
 public:
  explicit NullPlatform(std::int32_t screenW = 640, std::int32_t screenH = 480);
  ~NullPlatform();
  NullWindowSystem ws;
  std::shared_ptr<MemoryStoreData> store;
  // The recording device opened by the last openSoundDevice(); null before.
  RecordingSound* sound = nullptr;
};

}  // namespace nullplat
