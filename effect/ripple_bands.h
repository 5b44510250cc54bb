// A step's rows split into bands over the cores, for surfaces large enough
// that one core cannot finish a frame well inside its tick. Every band
// reads only the current generation and writes only its own rows of the
// next one and of the frame, so the result is the same whatever the split.
#pragma once

#include <cstdint>
#include <functional>

namespace ripple {

// A fixed set of worker threads, started on first use and kept for the
// life of the process (a frame never creates a thread).
class BandPool {
 public:
  static BandPool& instance();
  // Threads that take part in run(), the caller included.
  int threads() const;
  // Calls fn(i) for every i in 0 .. n-1, on the workers and on the calling
  // thread, and returns when all calls have returned. One run at a time,
  // from one thread.
  void run(int n, const std::function<void(int)>& fn);

 private:
  BandPool();
  struct State;
  State* state_;
};

// How many bands a grid of gw x gh cells is split into: 1 below the size
// where splitting pays, else one per thread. A pin (tests, benchmarks)
// overrides that: setBands(n) with n >= 1; 0 goes back to the choice by
// size. RAINPOND_BANDS=n in the environment pins it too.
int bandsFor(std::int32_t gw, std::int32_t gh);
void setBands(int n);

}  // namespace ripple
