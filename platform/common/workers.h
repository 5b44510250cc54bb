// What the portable components tell about their worker threads.
//
// A plat::Thread counts as busy from the moment it is started or resumed
// until it parks at a safe point or finishes. The thread code reports each
// change to the one watcher set here, if any; it keeps no count itself.
// (The null backend watches: its virtual clock does not move while a
// worker is busy.)
#pragma once

namespace plat::detail {

class WorkerWatch {
 public:
  virtual void workerBusy() = 0;
  virtual void workerIdle() = 0;

 protected:
  ~WorkerWatch() = default;
};

// Sets the watcher for the rest of the process (null: none). It must
// outlive every worker thread, and be set before any worker starts.
void watchWorkers(WorkerWatch* watch);

}  // namespace plat::detail
