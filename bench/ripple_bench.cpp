// One ripple step at full-screen sizes: the production steps, the plain
// reference loop they must beat, and a memcpy moving the same number of
// bytes as a step (the bound no step can pass).
//
// A step reads the current generation (4 bytes per cell), reads and writes
// the previous one (8), reads a background pixel (4) and writes a frame
// pixel (4): about 20 bytes per pixel at texture 1. The memcpy benchmark
// copies 10 bytes per pixel, i.e. reads 10 and writes 10.
//
// The surface is kept busy like the saver keeps it: it is warmed up with
// rain, and every iteration adds the drops of one rain tick outside the
// timed region.
//
// Back to back, a step finds much of its data still in the caches; the
// saver steps once a tick (50 ms at the block texture, 60 at the pixel
// texture) and the data have gone cold in between. The /paced runs wait a
// tick between steps, outside the timed region, to show that cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "effect/ripple.h"
#include "effect/ripple_kernels.h"
#include "platform/null/null.h"
#include "platform/random.h"
#include "tests/support/ripple_reference.h"

namespace {

struct Pond {
  TRippleSurface s;

  Pond(int w, int h, int t) {
    s.Width = w;
    s.Height = h;
    s.FScale = t;
    s.FDropWeight = 300;
    s.AllocateHeightMaps(w, h);
    s.FBackBitmap = nullplat::makeMemoryBitmap(w, h, 32);
    s.FFrameBitmap = nullplat::makeMemoryBitmap(w, h, 32);
    plat::randSeed(20260101);
    for (int y = 0; y < h; ++y) {
      auto* row = s.FBackBitmap->scanLine(y);
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = std::uint32_t(plat::random(1 << 24));
        std::memcpy(row + 4 * x, &p, 4);
      }
    }
    for (int n = 0; n < 150; ++n) {
      rain();
      step();
    }
  }

  // One rain tick as the host makes it: DropNums 40 div texture drops of
  // radius 1 or 2 and strength below DropWeight.
  void rain() {
    const int gw = s.Width / s.FScale, gh = s.Height / s.FScale;
    for (int n = 0; n < 40 / s.FScale; ++n) {
      const int radius = plat::random(2) + 1;
      const int strength = plat::random(s.FDropWeight);
      const int y = plat::random(gh);
      const int x = plat::random(gw);
      s.Drop(x, y, radius, strength);
    }
  }
  void step() { s.FScale == 1 ? s.StepPixels() : s.StepBlocks(); }
  void referenceStep() {
    s.FScale == 1 ? ripple_reference::StepPixels(s) : ripple_reference::StepBlocks(s);
  }
};

// Ponds are large and slow to warm up; each size is made once.
Pond& pond(int w, int h, int t) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<Pond>> ponds;
  auto& p = ponds[{w, h, t}];
  if (!p) p = std::make_unique<Pond>(w, h, t);
  return *p;
}

// Pixels per second, and the bytes a step moves: 12 per cell (read the
// current generation, read and write the previous one) and 8 per pixel
// (read the background, write the frame).
void setCounters(benchmark::State& state, int w, int h, int t) {
  const double pixels = double(w) * h;
  const double cells = double(w / t) * (h / t);
  state.SetItemsProcessed(std::int64_t(state.iterations() * pixels));
  state.SetBytesProcessed(std::int64_t(state.iterations() * (cells * 12 + pixels * 8)));
}

template <int T, bool Reference, int TickMs = 0>
void BM_Step(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Pond& p = pond(w, h, T);
  for (auto _ : state) {
    state.PauseTiming();
    p.rain();
    if (TickMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
    state.ResumeTiming();
    if (Reference)
      p.referenceStep();
    else
      p.step();
    benchmark::ClobberMemory();
  }
  setCounters(state, w, h, T);
  if (!Reference) state.SetLabel(ripple::activeKernels().name);
}

void BM_Memcpy(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * 10;
  std::vector<std::uint8_t> src(bytes, 1), dst(bytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  setCounters(state, w, h, 1);  // 20 bytes per pixel
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}
// Two 4K monitors side by side.
void wide(benchmark::internal::Benchmark* b) {
  b->Args({7680, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Step<1, false>)->Name("StepPixels")->Apply(sizes);
BENCHMARK(BM_Step<1, false>)->Name("StepPixels")->Apply(wide);
BENCHMARK(BM_Step<1, true>)->Name("StepPixels/reference")->Apply(sizes);
BENCHMARK(BM_Step<1, true>)->Name("StepPixels/reference")->Apply(wide);
BENCHMARK(BM_Step<2, false>)->Name("StepBlocks")->Apply(sizes);
BENCHMARK(BM_Step<2, true>)->Name("StepBlocks/reference")->Apply(sizes);
// A tick's wait per step: 40 steps take 2–3 s.
BENCHMARK(BM_Step<1, false, 60>)
    ->Name("StepPixels/paced")
    ->Args({1920, 1080})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step<2, false, 50>)
    ->Name("StepBlocks/paced")
    ->Args({1920, 1080})
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("Memcpy20BytesPerPixel")->Apply(sizes);
