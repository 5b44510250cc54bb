// Whether the displays are on, by the DPMS extension's power level. Without
// the extension (Xvfb, most nested servers) the displays are always on.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace x11plat {

class DpmsWatch {
 public:
  explicit DpmsWatch(Display* dpy);
  // Asks the server at most once a second. True when the state has changed
  // since the last answer; `on` is the new state.
  bool changed(std::uint64_t nowMs, bool& on);
  // How long the loop may wait before the next question, in ms; -1 when
  // there is nothing to ask.
  int nextIn(std::uint64_t nowMs) const;

 private:
  Display* dpy_;
  bool present_ = false;
  bool on_ = true;
  std::uint64_t next_ = 0;
};

}  // namespace x11plat
