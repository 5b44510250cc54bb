#include "effect/ripple_bands.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ripple {

struct BandPool::State {
  std::mutex mutex;
  std::condition_variable wake;  // a new run is there
  std::condition_variable done;  // a run's last call returned
  std::uint64_t generation = 0;
  const std::function<void(int)>* job = nullptr;
  int count = 0;     // calls in this run
  int next = 0;      // the next call to hand out
  int finished = 0;  // calls returned
  std::vector<std::thread> workers;

  // Takes calls of the current run until none is left. Called with the
  // lock held; returns with it held.
  void work(std::unique_lock<std::mutex>& lock) {
    while (next < count) {
      const int i = next++;
      const std::function<void(int)>& fn = *job;
      lock.unlock();
      fn(i);
      lock.lock();
      if (++finished == count) done.notify_all();
    }
  }

  void loop() {
    std::unique_lock lock(mutex);
    std::uint64_t seen = 0;
    for (;;) {
      wake.wait(lock, [&] { return generation != seen; });
      seen = generation;
      work(lock);
    }
  }
};

BandPool::BandPool() : state_(new State) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned extra = std::min(cores, 8u) - 1;
  for (unsigned i = 0; i < extra; ++i) state_->workers.emplace_back([s = state_] { s->loop(); });
  // The workers wait for work until the process ends.
  for (std::thread& t : state_->workers) t.detach();
}

BandPool& BandPool::instance() {
  static BandPool* const pool = new BandPool;  // outlives every frame
  return *pool;
}

int BandPool::threads() const { return int(state_->workers.size()) + 1; }

void BandPool::run(int n, const std::function<void(int)>& fn) {
  if (n <= 0) return;
  if (n == 1 || state_->workers.empty()) {
    for (int i = 0; i < n; ++i) fn(i);
    return;
  }
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.job = &fn;
  s.count = n;
  s.next = 0;
  s.finished = 0;
  ++s.generation;
  s.wake.notify_all();
  s.work(lock);
  s.done.wait(lock, [&] { return s.finished == s.count; });
  s.job = nullptr;
}

namespace {

int g_pinnedBands = 0;

int bandsFromEnvironment() {
  const char* text = std::getenv("RAINPOND_BANDS");
  if (text == nullptr) return 0;
  int n = 0;
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, n);
  return ec == std::errc() && p == end && n >= 1 && n <= 64 ? n : 0;
}

}  // namespace

int bandsFor(std::int32_t gw, std::int32_t gh) {
  static const int fromEnvironment = bandsFromEnvironment();
  int n = g_pinnedBands > 0 ? g_pinnedBands : fromEnvironment;
  if (n == 0) {
    // Below this many cells a step takes a few milliseconds on one core,
    // well inside its tick, and waking the other threads costs more CPU
    // than it saves time.
    constexpr std::int64_t kSplitFrom = std::int64_t{3840} * 2160 / 2;
    n = std::int64_t{gw} * gh >= kSplitFrom ? BandPool::instance().threads() : 1;
  }
  return std::clamp(n, 1, std::max(gh, 1));
}

void setBands(int n) { g_pinnedBands = std::max(n, 0); }

}  // namespace ripple
