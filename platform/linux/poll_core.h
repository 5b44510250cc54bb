// The part of the window-system core that the Linux window systems (X11,
// Wayland) share: a backend whose native side is one connection to poll.
//
// PollCore keeps an eventfd that posts from other threads and the
// termination signals (SIGTERM, SIGINT) write to, and waits in poll() on
// it and the connection, the next window timer as the limit. It hands a
// termination signal to the windows (WM_CLOSE to each that is shown, else
// WM_QUIT), gives hidden message windows handles above 2^32 (where no X
// window id lies), and does the block copy between memory and windows,
// reading a window's pixels back through the backend.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/common/window_core.h"
#include "platform/ws.h"

namespace linuxplat {

class PollCore : public ws::core::WindowCore {
 public:
  PollCore();
  ~PollCore() override;

  // From memory to memory, from a window (read back) or to a window
  // (drawToWindow).
  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override;
  std::uint64_t tickCount() override { return ws::core::steadyMilliseconds(); }

  // Hidden message windows' handles start here.
  static constexpr ws::HWND kFirstHiddenHandle = ws::HWND{1} << 32;

 protected:
  // ================= what a backend supplies =================
  // The connection's descriptor.
  virtual int connectionFd() = 0;
  // Just before the poll: false when there is work already (the wait then
  // ends without sleeping).
  virtual bool readyToSleep() = 0;
  // How long the backend may sleep at most for a look of its own besides
  // the timers, in ms; -1 when it has none to take.
  virtual int pollAgainIn(std::uint64_t now) {
    (void)now;
    return -1;
  }
  // Just after it: whether the connection was readable (or hung up).
  virtual void awoken(bool readable) { (void)readable; }
  // Whether a window has something on the screen that a signal closes.
  virtual bool shownNatively(const ws::core::Window& w) const = 0;
  // The pixels of a window, 32 bpp, or null when they cannot be read.
  virtual std::unique_ptr<ws::Bitmap> readWindow(ws::core::Window& w) = 0;
  // Draws into a window; false when it cannot.
  virtual bool drawToWindow(ws::core::Window& w, std::int32_t x, std::int32_t y, std::int32_t wd,
                            std::int32_t h, const ws::PixelSurface& src, std::int32_t sx,
                            std::int32_t sy) = 0;

  // ================= what it offers =================
  // The time to the next timer, or until a post, the connection or a
  // signal.
  Wake wait(const ws::core::Deadline* next) override;
  void posted() override;
  // A termination signal arrived: WM_CLOSE to every shown window, WM_QUIT
  // when there is none. For the backend's pump.
  void takeSignals();
  ws::HWND newHiddenHandle() { return nextHidden_++; }

 private:
  int wakeFd_ = -1;
  ws::HWND nextHidden_ = kFirstHiddenHandle;
};

}  // namespace linuxplat
