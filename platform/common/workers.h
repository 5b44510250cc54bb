// Bookkeeping shared by the portable components and the null backend.
//
// Worker activity: a plat::Thread counts as busy from the moment it is
// started or resumed until it parks at a safe point or finishes. The null
// backend's loop does not move its virtual clock while a worker is busy; it
// waits (really) until the worker posts a message or parks, so the work of
// a worker thread takes no virtual time and runs are deterministic.
#pragma once

#include <chrono>
#include <cstdint>

namespace plat::detail {

void workerBusy();
void workerIdle();
int busyWorkers();

// Every post to a message queue and every change of the busy count moves
// the activity counter on.
std::uint64_t activity();
void noteActivity();
// Waits until the activity counter differs from `seen` or the timeout
// passes; true when it moved.
bool waitActivity(std::uint64_t seen, std::chrono::milliseconds timeout);

// Forgets everything that belonged to the installed window system: the
// application's hidden window and the timer components' window and ids.
void resetPortableState();
void resetTimers();

}  // namespace plat::detail
