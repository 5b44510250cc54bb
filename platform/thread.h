// Worker threads that stop only at safe points and have the main thread run
// synchronised calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// A worker thread created suspended or running. suspend() asks the worker to
// stop at its next safe point (the end of a synchronised call, or
// checkSuspended()); resume() lets it go on. The worker is never killed
// mid-work.
class Thread {
 public:
  explicit Thread(bool createSuspended);
  virtual ~Thread();  // terminates, resumes and joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A thread created running starts at the first resume(): execute() must
  // not run before the derived object is complete, so a derived class that
  // asks for a running thread calls resume() at the end of its constructor.
  void resume();
  // From the main thread: the worker stops at its next safe point. From the
  // worker itself: it stops right here until resumed.
  void suspend();
  bool suspended() const;
  void terminate();
  bool terminated() const { return terminated_.load(); }
  // True once execute() has returned.
  bool finished() const { return finished_.load(); }
  // Terminates, resumes and waits until execute() has returned, running
  // synchronised calls meanwhile when called on the main thread. A derived
  // class whose execute() uses its own members calls this first in its
  // destructor (the base destructor runs after those members are gone).
  void stop();
  // Priority one step below normal (the platform's notion of it).
  void setLowerPriority();
  // For an owner that goes away without waiting (main thread). A worker
  // that is not working (never started, parked at a safe point, finished)
  // is stopped and destroyed at once. A worker in the middle of its work is
  // told to terminate and left to end on its own: it no longer counts as
  // busy, nobody joins it, and the object is kept until the process ends.
  static void release(std::unique_ptr<Thread> thread);
  // How many workers release() has left to end on their own so far.
  static int abandoned();

 protected:
  virtual void execute() = 0;
  // Has the main thread run fn (Application::synchronize), then stops here
  // while suspended.
  void synchronize(const std::function<void()>& fn);
  // Waits while suspended (and not terminated).
  void checkSuspended();

 private:
  void start();
  void run();
  void safePoint();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool suspended_;
  bool started_ = false;
  bool parked_ = false;     // the worker waits at a safe point
  bool lower_ = false;      // asked for the lower priority
  bool lowerDone_ = false;  // the worker has applied it
  bool abandoned_ = false;  // left to end on its own by release()
};

}  // namespace plat
