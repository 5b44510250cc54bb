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
//
// RefractedReads is no timing: it reports how far apart the refracted
// reads of one vector of cells lie.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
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
namespace {

// Where the refracted reads of the steps' 8-cell vectors land under steady
// rain (1920x1080, the warmed pond): the rows and columns one vector's
// reads span, and the distinct 64-byte lines they touch with the
// background in rows, as the steps read it, and as it would be in tiles of
// 4x4 or 8x2 pixels with the frame still made row by row. Counters only,
// no timing. The spread is far wider than a tile, so tiles save few lines
// (see README, "What a frame costs").
void BM_RefractedReads(benchmark::State& state) {
  const int t = int(state.range(0));
  constexpr int w = 1920, h = 1080;
  Pond& p = pond(w, h, t);
  const int gw = w / t, gh = h / t;
  struct Layout {
    const char* name;
    int logW, logH;  // 0, 0: rows
  };
  constexpr Layout layouts[] = {{"rows", 0, 0}, {"tiles4x4", 2, 2}, {"tiles8x2", 3, 1}};
  auto line = [&](const Layout& l, long x, long y) {
    if (l.logW == 0 && l.logH == 0) return (y * w + x) / 16;
    const long tw = 1L << l.logW, th = 1L << l.logH;
    return ((y / th) * w * th + (x / tw) * tw * th + (y % th) * tw + x % tw) / 16;
  };
  std::vector<int> rows, columns, lines[3];
  for (auto _ : state) {
    rows.clear();
    columns.clear();
    for (auto& l : lines) l.clear();
    for (int y = 0; y < gh; ++y) {
      const std::int32_t* up = p.s.FCurRows[y > 0 ? y - 1 : 0];
      const std::int32_t* mid = p.s.FCurRows[y];
      const std::int32_t* down = p.s.FCurRows[y < gh - 1 ? y + 1 : gh - 1];
      for (int x = 1; x + 8 <= gw - 1; x += 8) {
        long px[8], py[8];
        for (int i = 0; i < 8; ++i) {
          const int c = x + i;
          int dx = int(std::uint32_t(mid[c - 1]) - std::uint32_t(mid[c + 1]));
          int dy = int(std::uint32_t(up[c]) - std::uint32_t(down[c]));
          if (t == 2 && dx + dy != 0) {
            dx /= 2;
            dy /= 2;
          }
          if (!(unsigned(c + dx) < unsigned(gw) && unsigned(y + dy) < unsigned(gh))) dx = dy = 0;
          px[i] = long(t) * c + dx;
          py[i] = long(t) * y + dy;
        }
        rows.push_back(int(*std::max_element(py, py + 8) - *std::min_element(py, py + 8)) + t);
        columns.push_back(int(*std::max_element(px, px + 8) - *std::min_element(px, px + 8)) + t);
        for (int k = 0; k < 3; ++k) {
          long ids[32];
          int n = 0;
          for (int i = 0; i < 8; ++i)
            for (int a = 0; a < t; ++a)
              for (int b = 0; b < t; ++b) ids[n++] = line(layouts[k], px[i] + b, py[i] + a);
          std::sort(ids, ids + n);
          lines[k].push_back(int(std::unique(ids, ids + n) - ids));
        }
      }
    }
  }
  auto median = [](std::vector<int>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return double(v[v.size() / 2]);
  };
  auto mean = [](const std::vector<int>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
  };
  state.counters["rows_spanned"] = median(rows);
  state.counters["columns_spanned"] = median(columns);
  for (int k = 0; k < 3; ++k)
    state.counters[std::string("lines_") + layouts[k].name] = mean(lines[k]);
}

}  // namespace

BENCHMARK(BM_RefractedReads)->Name("RefractedReads/texture")->Arg(1)->Arg(2)->Iterations(1);
BENCHMARK(BM_Memcpy)->Name("Memcpy20BytesPerPixel")->Apply(sizes);
