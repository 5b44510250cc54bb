/*
 * Polls the server's DPMS state on the caller's clock, at most one question a second, and reports
 * only transitions: changed() moves the deadline that nextIn() turns into a wait.
 */
#include "platform/x11/x11_dpms.h"

#include <X11/Xproto.h>
#include <X11/extensions/dpms.h>

namespace x11plat {

namespace {
constexpr std::uint64_t kPollMs = 1000;
}

DpmsWatch::DpmsWatch(Display* dpy) : dpy_(dpy) {
  int event = 0, error = 0;
  present_ = dpy_ != nullptr && DPMSQueryExtension(dpy_, &event, &error) && DPMSCapable(dpy_);
}

bool DpmsWatch::changed(std::uint64_t nowMs, bool& on) {
  if (!present_ || nowMs < next_) return false;
  next_ = nowMs + kPollMs;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  // A failed query counts as no change, yet the next try still waits the full second.
  if (!DPMSInfo(dpy_, &level, &enabled)) return false;
  // Standby and suspend leave the screen dark as well.
  const bool now = !enabled || level == DPMSModeOn;
  if (now == on_) return false;
  on_ = now;
  on = now;
  return true;
}

int DpmsWatch::nextIn(std::uint64_t nowMs) const {
  if (!present_) return -1;
  return nowMs >= next_ ? 0 : static_cast<int>(next_ - nowMs);
}

}  // namespace x11plat
