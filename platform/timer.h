// Timer components, dispatched by the main thread's message loop.
#pragma once

#include <cstdint>
#include <functional>

namespace plat {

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

}  // namespace plat
