// The Linux window systems' shared part of the core: see poll_core.h.
#include "platform/linux/poll_core.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/process_linux.h"

namespace linuxplat {

// The descriptor is non-blocking, so neither a post nor the read in wait() can stall on it.
PollCore::PollCore() {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  setTerminationWakeFd(wakeFd_);
}

PollCore::~PollCore() {
  // Unregistered before the close; otherwise a signal could write to a descriptor number that is
  // closed or already reused.
  releaseTerminationWakeFd(wakeFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Brings the source into memory first, then copies to memory or draws to a window. A
// window-to-window copy thus goes through a read-back bitmap.
bool PollCore::bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                      ws::HDC src, std::int32_t sx, std::int32_t sy) {
  if (dst == nullptr || src == nullptr) return false;
  ws::PixelSurface from;
  // Declared out here so that the bitmap outlives the copy that reads through `from`.
  std::unique_ptr<ws::Bitmap> readBack;
  if (!src->memory(from)) {
    ws::core::Window* r = windowOf(src);
    if (r == nullptr) return false;
    readBack = readWindow(*r);
    if (!readBack) return false;
    from = readBack->surface();
  }
  ws::PixelSurface to;
  if (dst->memory(to)) {
    ws::copyPixels(to, x, y, w, h, from, sx, sy);
    return true;
  }
  ws::core::Window* r = windowOf(dst);
  if (r == nullptr) return false;
  return drawToWindow(*r, x, y, w, h, from, sx, sy);
}

// Reports Timer only when the deadline has already passed on entry. After any sleep it returns
// Again, and the next call finds the timer due.
PollCore::Wake PollCore::wait(const ws::core::Deadline* next) {
  const std::uint64_t now = tickCount();
  if (next != nullptr && next->due <= now) return Wake::Timer;
  int timeout = -1;
  if (next != nullptr) {
    // The cap keeps the value within int. A timer five minutes away just makes the wait end with
    // Again after 60 seconds.
    timeout = static_cast<int>(std::min<std::uint64_t>(next->due - now, 60'000));
  }
  // The shorter limit wins, with -1 meaning none: a timer in 500 ms and a look in 16 ms give 16,
  // and so does no timer with a look in 16 ms.
  if (const int own = pollAgainIn(now); own >= 0 && (timeout < 0 || own < timeout)) timeout = own;
  if (!readyToSleep()) return Wake::Again;
  pollfd fds[2] = {{connectionFd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const int n = ::poll(fds, 2, timeout);
  awoken(n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0);
  if (n > 0 && (fds[1].revents & POLLIN) != 0) {
    // Reading resets the eventfd's counter, so several posts cost one wake; left unread, it would
    // make every later poll return at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
  }
  return Wake::Again;
}

// The count stays in the eventfd until read, so a post that comes just before poll() still wakes
// it.
void PollCore::posted() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// The request is consumed here, so one signal closes the windows once. Windows already being
// destroyed do not count, and if no other is shown the loop is told to quit.
void PollCore::takeSignals() {
  if (!takeTerminationRequest()) return;
  bool any = false;
  for (ws::HWND h : windowsInOrder()) {
    const ws::core::Window* r = find(h);
    if (!shownNatively(*r) || r->destroying) continue;
    postMessage(h, ws::WM_CLOSE, 0, 0);
    any = true;
  }
  if (!any) postQuitMessage(0);
}

}  // namespace linuxplat
