// Worker threads with safe-point suspension; their busy and idle moments
// go to whoever watches (platform/common/workers.h).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/application.h"
#include "platform/common/workers.h"
#include "platform/services.h"
#include "platform/thread.h"

namespace plat {

namespace detail {
namespace {
std::atomic<WorkerWatch*> g_watch{nullptr};

void workerBusy() {
  if (WorkerWatch* w = g_watch.load()) w->workerBusy();
}

void workerIdle() {
  if (WorkerWatch* w = g_watch.load()) w->workerIdle();
}
}  // namespace

void watchWorkers(WorkerWatch* watch) { g_watch.store(watch); }
}  // namespace detail

namespace {
// The Thread object whose worker is the calling thread, if any.
thread_local const Thread* t_current = nullptr;
}  // namespace

Thread::Thread(bool createSuspended) : suspended_(createSuspended) {}

Thread::~Thread() {
  if (started_) stop();
  if (thread_.joinable()) {
    if (t_current == this) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void Thread::start() {
  // Called with mutex_ held.
  started_ = true;
  detail::workerBusy();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    started_ = false;
    detail::workerIdle();
    throw;
  }
}

void Thread::run() {
  t_current = this;
  {
    std::unique_lock lock(mutex_);
    if (lower_ && !lowerDone_) {
      lowerDone_ = true;
      lock.unlock();
      if (services().lowerThreadPriority) services().lowerThreadPriority();
    }
  }
  try {
    execute();
  } catch (...) {
    // A worker's failure ends the worker, nothing else.
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    if (!parked_ && !abandoned_) detail::workerIdle();
    parked_ = false;
  }
  Application::instance().wakeQueue();
}

void Thread::resume() {
  std::lock_guard lock(mutex_);
  suspended_ = false;
  if (!started_) {
    start();
    return;
  }
  if (parked_) {
    parked_ = false;
    detail::workerBusy();
    wake_.notify_all();
  }
}

void Thread::suspend() {
  {
    std::lock_guard lock(mutex_);
    suspended_ = true;
  }
  if (t_current == this) safePoint();
}

bool Thread::suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void Thread::terminate() {
  std::lock_guard lock(mutex_);
  terminated_ = true;
  if (parked_) {
    parked_ = false;
    detail::workerBusy();
    wake_.notify_all();
  }
}

void Thread::stop() {
  bool onWorker = false;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    onWorker = t_current == this;
  }
  terminate();
  if (onWorker) return;
  resume();
  Application::instance().runQueuedUntil([this] { return finished_.load(); });
  if (thread_.joinable()) thread_.join();
}

namespace {
// Workers left to end on their own. Never destroyed: they may still run
// while the process ends.
std::vector<Thread*>& abandonedThreads() {
  static auto* list = new std::vector<Thread*>;
  return *list;
}
std::mutex& abandonedMutex() {
  static auto* m = new std::mutex;
  return *m;
}
}  // namespace

void Thread::release(std::unique_ptr<Thread> thread) {
  if (!thread) return;
  {
    std::lock_guard lock(thread->mutex_);
    const bool working = thread->started_ && !thread->finished_ && !thread->parked_;
    if (working && t_current != thread.get()) {
      // A decode may take long and cannot be interrupted; the worker sees
      // the flag at its next check and ends without handing anything over.
      thread->terminated_ = true;
      thread->abandoned_ = true;
      detail::workerIdle();
      if (thread->thread_.joinable()) thread->thread_.detach();
      std::lock_guard listLock(abandonedMutex());
      abandonedThreads().push_back(thread.release());
      return;
    }
  }
  thread.reset();  // not working: stopping it is quick
}

int Thread::abandoned() {
  std::lock_guard lock(abandonedMutex());
  return static_cast<int>(abandonedThreads().size());
}

void Thread::setLowerPriority() {
  std::unique_lock lock(mutex_);
  lower_ = true;
  if (t_current == this && !lowerDone_) {
    lowerDone_ = true;
    lock.unlock();
    if (services().lowerThreadPriority) services().lowerThreadPriority();
  }
}

void Thread::synchronize(const std::function<void()>& fn) {
  std::exception_ptr error;
  try {
    Application::instance().synchronize(fn);
  } catch (...) {
    error = std::current_exception();
  }
  safePoint();
  if (error) std::rethrow_exception(error);
}

void Thread::checkSuspended() { safePoint(); }

void Thread::safePoint() {
  std::unique_lock lock(mutex_);
  if (lower_ && !lowerDone_) {
    lowerDone_ = true;
    lock.unlock();
    if (services().lowerThreadPriority) services().lowerThreadPriority();
    lock.lock();
  }
  if (!suspended_ || terminated_) return;
  parked_ = true;
  detail::workerIdle();
  wake_.wait(lock, [&] { return !parked_; });
}

}  // namespace plat
