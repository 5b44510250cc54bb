// Timer components: window timers of one hidden window, one number each.
#include <map>

#include "platform/application.h"
#include "platform/common/workers.h"
#include "platform/errors.h"
#include "platform/timer.h"
#include "platform/ws.h"

namespace plat {

namespace {
const char* const kTimerClass = "RainpondTimerWindow";

struct TimerRegistry {
  ws::HWND window = 0;
  // Only counts up, and resetTimers leaves it alone, so a new timer does not take the number of a
  // destroyed one.
  std::uintptr_t nextId = 1;
  std::map<std::uintptr_t, Timer*> timers;
};

// Never destroyed: timers owned by objects that live until the process
// ends unregister themselves during static destruction.
TimerRegistry& registry() {
  static auto* r = new TimerRegistry;
  return *r;
}

ws::LRESULT timerWindowProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) {
  if (msg == ws::WM_TIMER) {
    auto& timers = registry().timers;
    // Looked up by number instead of carrying a pointer in the message: a WM_TIMER that arrives
    // after its Timer was destroyed finds no entry and is dropped.
    auto it = timers.find(wParam);
    if (it != timers.end()) it->second->fire();
    return 0;
  }
  return ws::defWindowProc(hwnd, msg, wParam, lParam);
}

ws::HWND timerWindow() {
  auto& r = registry();
  // The window is shared by all timers and made on first need. It is made again if the remembered
  // handle no longer names a window.
  if (r.window != 0 && ws::isWindow(r.window)) return r.window;
  ws::WndClass cls;
  cls.name = kTimerClass;
  cls.proc = &timerWindowProc;
  if (!ws::registerClass(cls)) return r.window = 0;
  r.window = ws::createWindowEx(0, kTimerClass, "", 0, 0, 0, 0, 0, ws::HWND_MESSAGE);
  return r.window;
}
}  // namespace

Timer::Timer(std::uint32_t intervalMs, bool enabled)
    : interval_(intervalMs), enabled_(enabled), id_(registry().nextId++) {
  // The registry holds a plain pointer, which the destructor must take out again. The entry goes
  // in before update() starts the window timer, so the first WM_TIMER can find it.
  registry().timers[id_] = this;
  update();
}

Timer::~Timer() {
  auto& r = registry();
  if (running_ && ws::installed() && r.window != 0) ws::killTimer(r.window, id_);
  r.timers.erase(id_);
}

void Timer::setInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  update();
}

void Timer::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  update();
}

// Exceptions from the callback are reported here and go no further, so they do not unwind through
// the window procedure that called it.
void Timer::fire() {
  if (!onTimer) return;
  try {
    onTimer();
  } catch (const std::exception& e) {
    Application::instance().showException(e);
  } catch (...) {
    Application::instance().showException(Error("unknown error in a timer"));
  }
}

// Brings the window timer in line with interval_ and enabled_. It stops a running one first and
// then sets it afresh, so a changed interval counts from now.
void Timer::update() {
  auto& r = registry();
  if (running_) {
    if (ws::installed() && r.window != 0) ws::killTimer(r.window, id_);
    running_ = false;
  }
  // running_ stays false on this path, and nothing retries by itself; the next change of interval
  // or enabled state comes through here again.
  if (!enabled_ || interval_ == 0 || !ws::installed()) return;
  const ws::HWND hwnd = timerWindow();
  if (hwnd != 0) running_ = ws::setTimer(hwnd, id_, interval_);
}

namespace detail {
// Forgets the window without killing its timers. Interval and enabled state are kept, and with
// running_ cleared neither update() nor the destructor tries to kill a timer that belonged to the
// old window.
void resetTimers() {
  auto& r = registry();
  r.window = 0;
  for (auto& [id, timer] : r.timers) timer->running_ = false;
}
}  // namespace detail

}  // namespace plat
