// The application object: shows the errors raised in handlers and owns the
// hidden window through which other threads have the main thread run a
// routine.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ws.h"

namespace plat {

// The application object: shows errors raised in handlers, owns the hidden
// window through which other threads have the main thread run a routine.
class Application {
 public:
  static Application& instance();
  // Creates the hidden application window. Call on the main thread after
  // the backend is installed, before any thread uses synchronize().
  void initialize();
  // The message box caption.
  std::string title = "Rainpond";
  // Shows the error's text in a message box (the handler-error policy of
  // timers, forms and the dialog loop).
  void showException(const std::exception& e);
  // Queues fn for the main thread, posts a wake-up to the hidden window and
  // waits without a time limit until the main loop has run it. On the main
  // thread itself fn runs at once.
  void synchronize(const std::function<void()>& fn);
  ws::HWND window() const { return window_; }
  // Runs the queued routines (the hidden window's procedure does this).
  void runQueued();
  // Main thread: runs queued routines as they arrive until done() holds.
  // Whoever changes what done() looks at calls wakeQueue() afterwards.
  void runQueuedUntil(const std::function<bool()>& done);
  void wakeQueue();
  // Forgets the hidden window and fails the routines still queued (the
  // window system it lived in is going away).
  void reset();

 private:
  ws::HWND window_ = 0;
  std::thread::id mainThread_;
  std::mutex mutex_;
  std::condition_variable done_;
  struct Call {
    const std::function<void()>* fn;
    bool done = false;
    std::exception_ptr error;
  };
  std::vector<Call*> queue_;
};

// Forgets what the components hold of the installed window system: the
// application's hidden window, the timer components' window and timers.
// Whoever installs a window system in place of another calls it.
void resetComponents();

}  // namespace plat
