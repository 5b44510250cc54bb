// The application object and the synchronised call.
#include <algorithm>
#include <utility>

#include "platform/application.h"
#include "platform/common/workers.h"
#include "platform/errors.h"
#include "platform/timer.h"
#include "platform/ws.h"

namespace plat {

namespace {
constexpr ws::UINT kRunQueued = ws::WM_USER + 1;
const char* const kAppClass = "RainpondApplicationWindow";

ws::LRESULT appWindowProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) {
  if (msg == kRunQueued) {
    Application::instance().runQueued();
    return 0;
  }
  return ws::defWindowProc(hwnd, msg, wParam, lParam);
}
}  // namespace

Application& Application::instance() {
  // Never destroyed: threads stopped during static destruction still
  // reach it.
  static auto* app = new Application;
  return *app;
}

void Application::initialize() {
  mainThread_ = std::this_thread::get_id();
  if (window_ != 0 && ws::isWindow(window_)) return;
  ws::WndClass cls;
  cls.name = kAppClass;
  cls.proc = &appWindowProc;
  if (!ws::registerClass(cls)) throw Error("cannot register the application window class");
  const ws::HWND hwnd = ws::createWindowEx(0, kAppClass, title, 0, 0, 0, 0, 0, ws::HWND_MESSAGE);
  if (hwnd == 0) throw Error("cannot create the application window");
  std::lock_guard lock(mutex_);
  window_ = hwnd;
}

void Application::showException(const std::exception& e) {
  if (ws::installed()) ws::messageBox(e.what(), title);
}

void Application::synchronize(const std::function<void()>& fn) {
  if (std::this_thread::get_id() == mainThread_) {
    fn();
    return;
  }
  Call call{&fn, false, nullptr};
  ws::HWND hwnd = 0;
  {
    std::lock_guard lock(mutex_);
    hwnd = window_;
    if (hwnd == 0) throw Error("synchronize: the application has no window");
    queue_.push_back(&call);
    done_.notify_all();  // a main thread waiting in runQueuedUntil
  }
  bool posted = false;
  try {
    posted = ws::postMessage(hwnd, kRunQueued, 0, 0);
  } catch (...) {
  }
  if (!posted) {
    // Nobody will run it: take it back unless the main thread already has.
    std::unique_lock lock(mutex_);
    auto it = std::find(queue_.begin(), queue_.end(), &call);
    if (it != queue_.end()) {
      queue_.erase(it);
      throw Error("synchronize: cannot reach the main thread");
    }
  }
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}

void Application::runQueued() {
  std::vector<Call*> calls;
  {
    std::lock_guard lock(mutex_);
    calls.swap(queue_);
  }
  for (Call* c : calls) {
    std::exception_ptr error;
    try {
      (*c->fn)();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    c->error = std::move(error);  // the caller owns the error from here on
    c->done = true;               // the caller may return and free *c from here on
    done_.notify_all();
  }
}

void Application::runQueuedUntil(const std::function<bool()>& done) {
  if (std::this_thread::get_id() != mainThread_) {
    // Not the main thread: the queued routines are not ours to run.
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return done(); });
    return;
  }
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [&] { return !queue_.empty() || done(); });
      if (queue_.empty()) return;
    }
    runQueued();
  }
}

void Application::wakeQueue() {
  std::lock_guard lock(mutex_);
  done_.notify_all();
}

void Application::reset() {
  std::lock_guard lock(mutex_);
  window_ = 0;
  for (Call* c : queue_) {
    c->error = std::make_exception_ptr(Error("the application window is gone"));
    c->done = true;
  }
  queue_.clear();
  done_.notify_all();
}

void resetComponents() {
  Application::instance().reset();
  detail::resetTimers();
}

}  // namespace plat
