// The ripple surface: height maps, drops, the wave update, refraction in
// both textures, and the production steps against the plain reference.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect/ripple.h"
#include "effect/ripple_bands.h"
#include "effect/ripple_kernels.h"
#include "platform/null/null.h"
#include "platform/random.h"
#include "platform/ws.h"
#include "tests/support/ripple_reference.h"

namespace {

using i32 = std::int32_t;
using u32 = std::uint32_t;

constexpr u32 kMarker = 0xDEADBEEFu;

// A distinct value for every background pixel, so a frame pixel tells where
// it was sampled from.
u32 backValue(i32 x, i32 y) { return 0x01000000u + u32(y) * 4096u + u32(x); }

i32 randomInt32() {
  const u32 hi = u32(plat::random(65536));
  const u32 lo = u32(plat::random(65536));
  return i32((hi << 16) | lo);
}

// A surface set up the way the host does it: W x H target at texture t,
// background filled with backValue, frame holding kMarker everywhere.
struct Surface : TRippleSurface {
  Surface(i32 w, i32 h, i32 t, bool backBottomUp = false, bool frameBottomUp = false) {
    Width = w;
    Height = h;
    FScale = t;
    AllocateHeightMaps(w, h);
    FBackBitmap = nullplat::makeMemoryBitmap(w, h, 32, backBottomUp);
    FFrameBitmap = nullplat::makeMemoryBitmap(w, h, 32, frameBottomUp);
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) {
        setPixel(*FBackBitmap, x, y, backValue(x, y));
        setPixel(*FFrameBitmap, x, y, kMarker);
      }
  }
  i32 gw() const { return Width / FScale; }
  i32 gh() const { return Height / FScale; }
  void step() { FScale == 1 ? StepPixels() : StepBlocks(); }
  void referenceStep() {
    FScale == 1 ? ripple_reference::StepPixels(*this) : ripple_reference::StepBlocks(*this);
  }
  i32& cur(i32 x, i32 y) { return FCurRows[y][x]; }
  i32& prev(i32 x, i32 y) { return FPrevRows[y][x]; }
  u32 frame(i32 x, i32 y) { return pixel(*FFrameBitmap, x, y); }
  u32 back(i32 x, i32 y) { return pixel(*FBackBitmap, x, y); }

  static u32 pixel(ws::Bitmap& b, i32 x, i32 y) {
    u32 p;
    std::memcpy(&p, b.scanLine(y) + 4 * x, 4);
    return p;
  }
  static void setPixel(ws::Bitmap& b, i32 x, i32 y, u32 p) {
    std::memcpy(b.scanLine(y) + 4 * x, &p, 4);
  }
  void randomHeights(int kind) {
    for (auto* buf : {&FHeightA, &FHeightB})
      for (auto& c : *buf) {
        switch (kind) {
          case 0:
            c = randomInt32();
            break;  // anything at all
          case 1:
            c = i32(plat::random(65536)) - 32768;
            break;  // a step's range
          default:
            c = i32(plat::random(9)) - 4;
            break;  // calm water
        }
      }
  }
  void randomBackground() {
    for (i32 y = 0; y < Height; ++y)
      for (i32 x = 0; x < Width; ++x) setPixel(*FBackBitmap, x, y, randomInt32());
  }
};

// Runs fn once with each build of the inner loops this CPU has.
void forEachKernel(const std::function<void()>& fn) {
  for (const ripple::Kernels* k : ripple::availableKernels()) {
    SCOPED_TRACE(std::string("kernels: ") + k->name);
    ripple::selectKernels(k);
    fn();
  }
  ripple::selectKernels(nullptr);
}

// ------------------------------------------------------------ height maps

TEST(RippleHeightMaps, AllocateSizesBuffersAndRowTables) {
  struct Case {
    i32 w, h, scale;
    std::size_t cells, rows;
  };
  const Case cases[] = {
      {5, 4, 1, 20, 4}, {7, 5, 2, 35, 5},  // stride W even at texture 2
      {0, 5, 1, 0, 0},  {-3, 5, 1, 0, 0}, {5, -1, 2, 0, 0}, {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TRippleSurface s;
    s.FScale = c.scale;
    // A second allocation of the same size clears what the first held.
    s.AllocateHeightMaps(c.w, c.h);
    for (auto& v : s.FHeightA) v = 7;
    for (auto& v : s.FHeightB) v = -7;
    s.AllocateHeightMaps(c.w, c.h);
    ASSERT_EQ(s.FHeightA.size(), c.cells);
    ASSERT_EQ(s.FHeightB.size(), c.cells);
    ASSERT_EQ(s.FCurRows.size(), c.rows);
    ASSERT_EQ(s.FPrevRows.size(), c.rows);
    ASSERT_EQ(s.FBackRows.size(), c.rows);
    for (std::size_t i = 0; i < c.rows; ++i) {
      EXPECT_EQ(s.FCurRows[i], s.FHeightA.data() + i * std::size_t(c.w));
      EXPECT_EQ(s.FPrevRows[i], s.FHeightB.data() + i * std::size_t(c.w));
    }
    for (i32 v : s.FHeightA) EXPECT_EQ(v, 0);
    for (i32 v : s.FHeightB) EXPECT_EQ(v, 0);
  }
}

// ------------------------------------------------------------ steps

TEST(RippleStep, FlatSurfaceRendersTheBackgroundExactly) {
  struct Case {
    i32 w, h, t;
  };
  // Odd sizes at texture 2: the last column / row is not the grid's and
  // keeps what the frame held.
  const Case cases[] = {{40, 12, 1}, {5, 1, 1}, {40, 12, 2}, {41, 13, 2}, {3, 3, 2}};
  forEachKernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " t" + std::to_string(c.t));
      Surface s(c.w, c.h, c.t);
      s.step();
      const i32 cw = s.gw() * c.t, ch = s.gh() * c.t;
      for (i32 y = 0; y < c.h; ++y)
        for (i32 x = 0; x < c.w; ++x)
          ASSERT_EQ(s.frame(x, y), x < cw && y < ch ? s.back(x, y) : kMarker) << x << "," << y;
      for (i32 v : s.FHeightA) ASSERT_EQ(v, 0);
    }
  });
}

// The host gives the surface another background (a picture of another
// size, or one made again): the next step reads the new one, wherever its
// rows lie.
TEST(RippleStep, AnotherBackgroundIsTheOneStepped) {
  struct Case {
    const char* what;
    i32 w, h;
    bool bottomUp;
  };
  const Case cases[] = {
      {"same size", 40, 12, false}, {"rows the other way", 40, 12, true},
      {"taller", 40, 30, false},    {"wider", 64, 12, false},
      {"one row", 40, 1, false},
  };
  forEachKernel([&] {
    for (i32 t : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " t" + std::to_string(t));
        Surface s(40, 12, t);
        s.step();
        // The old picture stays alive, so the new one's rows lie elsewhere.
        std::unique_ptr<ws::Bitmap> old = std::move(s.FBackBitmap);
        // A new size makes the height maps again; the same size keeps them.
        if (c.w != s.Width || c.h != s.Height) {
          s.Width = c.w;
          s.Height = c.h;
          s.AllocateHeightMaps(c.w, c.h);
        }
        s.FBackBitmap = nullplat::makeMemoryBitmap(c.w, c.h, 32, c.bottomUp);
        s.FFrameBitmap = nullplat::makeMemoryBitmap(c.w, c.h, 32);
        for (i32 y = 0; y < c.h; ++y)
          for (i32 x = 0; x < c.w; ++x) {
            Surface::setPixel(*s.FBackBitmap, x, y, ~backValue(x, y));
            Surface::setPixel(*s.FFrameBitmap, x, y, kMarker);
          }
        s.step();
        const i32 cw = s.gw() * t, ch = s.gh() * t;
        for (i32 y = 0; y < c.h; ++y)
          for (i32 x = 0; x < c.w; ++x)
            ASSERT_EQ(s.frame(x, y), x < cw && y < ch ? ~backValue(x, y) : kMarker)
                << x << "," << y;
        for (i32 y = 0; y < c.h; ++y) ASSERT_EQ(s.FBackRows[y], s.FBackBitmap->scanLine(y));
      }
    }
  });
}

TEST(RippleStep, OneRaisedCellSpreadsToItsFourNeighbours) {
  forEachKernel([] {
    for (i32 t : {1, 2}) {
      SCOPED_TRACE("t" + std::to_string(t));
      Surface s(18 * t, 7 * t, t);
      s.cur(9, 3) = 1000;
      i32* const oldCur = s.FHeightA.data();
      i32* const oldPrev = s.FHeightB.data();
      s.step();
      // The generations were exchanged, not copied.
      EXPECT_EQ(s.FHeightA.data(), oldPrev);
      EXPECT_EQ(s.FHeightB.data(), oldCur);
      EXPECT_EQ(s.FCurRows[0], s.FHeightA.data());
      EXPECT_EQ(s.FPrevRows[0], s.FHeightB.data());
      EXPECT_EQ(s.prev(9, 3), 1000);
      for (i32 y = 0; y < s.gh(); ++y)
        for (i32 x = 0; x < s.gw(); ++x) {
          const bool neighbour = (x == 9 && (y == 2 || y == 4)) || (y == 3 && (x == 8 || x == 10));
          ASSERT_EQ(s.cur(x, y), neighbour ? 469 : 0) << x << "," << y;
        }
    }
  });
}

TEST(RippleStep, WaveUpdateArithmetic) {
  struct Case {
    const char* what;
    i32 up, left, right, down, old, expected;
  };
  const Case cases[] = {
      {"500 damped by 1/16", 1000, 0, 0, 0, 0, 469},
      {"odd sum halves toward zero", 1, 1, 1, 0, 0, 1},
      {"negative odd sum halves toward zero", -1, -1, -1, 0, 0, 0},
      {"sum past 16 bits wraps", 20000, 20000, 20000, 20000, 0, -23940},
      {"s - old past 16 bits wraps", 15000, 15000, 15000, 15000, -30000, -5190},
      {"32-bit sum wraps", INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, -1},
      {"only old's low 16 bits count", 5, 5, 0, 0, 65536 + 5, 0},
      {"old far outside 16 bits", 0, 0, 0, 0, INT_MAX, 1},
      {"only s's low 16 bits count", 0x12345678, 0, 0, 0, 0, 10377},
      {"old alone", 0, 0, 0, 0, 1600, -1500},
  };
  forEachKernel([&] {
    for (i32 t : {1, 2}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " t" + std::to_string(t));
        Surface s(18 * t, 5 * t, t);
        s.cur(9, 1) = c.up;
        s.cur(8, 2) = c.left;
        s.cur(10, 2) = c.right;
        s.cur(9, 3) = c.down;
        s.prev(9, 2) = c.old;
        s.step();
        EXPECT_EQ(s.cur(9, 2), c.expected);
      }
    }
  });
}

struct Set {
  i32 x, y, v;
};

TEST(RippleStep, PixelRefractionOffsetsAndBounds) {
  struct Case {
    const char* what;
    std::vector<Set> heights;
    i32 x, y;    // probed cell
    i32 sx, sy;  // where its pixel comes from
  };
  // Grid 18 x 6 cells.
  const Case cases[] = {
      {"inner cell", {{8, 2, 2}, {9, 3, 1}}, 9, 2, 11, 1},
      {"x = 0 uses mid[0] - mid[1]", {{0, 2, 5}, {1, 2, 3}}, 0, 2, 2, 2},
      {"x = GW-1 uses mid[GW-3] - mid[GW-2]", {{16, 2, 3}}, 17, 2, 14, 2},
      {"x = GW-1 ignores mid[GW-1]", {{17, 2, 9}}, 17, 2, 17, 2},
      {"sample at the last column bends", {{14, 2, 2}}, 15, 2, 17, 2},
      {"sample one past the last column is unbent", {{14, 2, 3}}, 15, 2, 15, 2},
      {"sample above row 0 is unbent", {{9, 1, 1}}, 9, 0, 9, 0},
      {"row 0 uses itself as the row above", {{9, 0, 2}, {9, 1, 1}}, 9, 0, 9, 1},
      {"last row uses itself as the row below", {{9, 4, -2}}, 9, 5, 9, 3},
      {"sample below the last row is unbent", {{9, 3, 3}}, 9, 4, 9, 4},
      {"sample in the last row bends", {{9, 3, 1}}, 9, 4, 9, 5},
      {"x offset wraps in 32 bits", {{8, 2, INT_MAX}, {10, 2, INT_MIN}}, 9, 2, 8, 2},
      {"a huge offset is unbent", {{8, 2, INT_MAX}}, 9, 2, 9, 2},
  };
  forEachKernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Surface s(18, 6, 1);
      for (const Set& h : c.heights) s.cur(h.x, h.y) = h.v;
      s.step();
      EXPECT_EQ(s.frame(c.x, c.y), backValue(c.sx, c.sy));
    }
  });
}

TEST(RippleStep, BlockOffsetsHalveUnlessTheyCancel) {
  struct Case {
    const char* what;
    i32 dx, dy;  // raw offsets at cell (9, 4)
    i32 ax, ay;  // offsets applied, in pixels
    bool bent;
  };
  // Grid 18 x 8 cells (36 x 16 pixels).
  const Case cases[] = {
      {"(3,-3) stays whole", 3, -3, 3, -3, true},
      {"(3,-2) becomes (1,-1)", 3, -2, 1, -1, true},
      {"(-3,0) halves toward zero", -3, 0, -1, 0, true},
      {"(1,0) halves to nothing", 1, 0, 0, 0, true},
      {"(-3,3) stays whole", -3, 3, -3, 3, true},
      {"halved (16,0) lands in the grid", 16, 0, 8, 0, true},
      {"halved (18,0) is tested in cells and leaves it", 18, 0, 0, 0, false},
      {"whole (-10,10) leaves the grid", -10, 10, 0, 0, false},
  };
  forEachKernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Surface s(36, 16, 2);
      // dx = left - right, dy = up - down.
      s.cur(8, 4) = c.dx > 0 ? c.dx : 0;
      s.cur(10, 4) = c.dx < 0 ? -c.dx : 0;
      s.cur(9, 3) = c.dy > 0 ? c.dy : 0;
      s.cur(9, 5) = c.dy < 0 ? -c.dy : 0;
      s.step();
      const i32 c0 = 18 + (c.bent ? c.ax : 0);
      const i32 r0 = 8 + (c.bent ? c.ay : 0);
      for (i32 j = 0; j < 2; ++j)
        for (i32 i = 0; i < 2; ++i)
          EXPECT_EQ(s.frame(18 + i, 8 + j), backValue(c0 + i, r0 + j)) << i << "," << j;
    }
  });
}

TEST(RippleStep, OddBlockSizeNeverWritesTheLastColumnOrRow) {
  forEachKernel([] {
    plat::randSeed(7);
    Surface s(37, 23, 2);
    s.randomHeights(1);
    for (int n = 0; n < 4; ++n) s.step();
    for (i32 y = 0; y < 23; ++y) EXPECT_EQ(s.frame(36, y), kMarker) << y;
    for (i32 x = 0; x < 37; ++x) EXPECT_EQ(s.frame(x, 22), kMarker) << x;
  });
}

TEST(RippleStep, BottomUpPicturesGiveTheSameFrame) {
  for (i32 t : {1, 2}) {
    SCOPED_TRACE("t" + std::to_string(t));
    std::vector<std::vector<u32>> frames;
    for (int layout = 0; layout < 4; ++layout) {
      const bool backUp = layout & 1, frameUp = layout & 2;
      plat::randSeed(99);
      Surface s(45, 29, t, backUp, frameUp);
      s.randomHeights(1);
      s.randomBackground();
      s.step();
      s.step();
      // The row table follows the picture, whichever way its rows run.
      for (i32 y = 0; y < 29; ++y) ASSERT_EQ(s.FBackRows[y], s.FBackBitmap->scanLine(y));
      std::vector<u32> f;
      for (i32 y = 0; y < 29; ++y)
        for (i32 x = 0; x < 45; ++x) f.push_back(s.frame(x, y));
      frames.push_back(f);
    }
    for (int layout = 1; layout < 4; ++layout) EXPECT_EQ(frames[layout], frames[0]) << layout;
  }
}

// Production steps against the reference, several generations with drops
// in between, heights of every range.
void compareWithReference(i32 w, i32 h, i32 t, std::uint32_t seed, bool bottomUp,
                          std::uint8_t duration = 18) {
  SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " t" + std::to_string(t) + " seed " +
               std::to_string(seed) + (bottomUp ? " bottom-up" : "") + " duration " +
               std::to_string(duration));
  plat::randSeed(seed);
  Surface a(w, h, t, bottomUp, bottomUp);
  a.FDropDuration = duration;
  a.randomHeights(int(seed % 3));
  a.randomBackground();
  Surface b(w, h, t, bottomUp, bottomUp);
  b.FDropDuration = duration;
  b.FHeightA = a.FHeightA;
  b.FHeightB = a.FHeightB;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) Surface::setPixel(*b.FBackBitmap, x, y, a.back(x, y));

  for (int gen = 0; gen < 4; ++gen) {
    SCOPED_TRACE("generation " + std::to_string(gen));
    a.step();
    b.referenceStep();
    ASSERT_EQ(a.FHeightA, b.FHeightA);
    ASSERT_EQ(a.FHeightB, b.FHeightB);
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x) ASSERT_EQ(a.frame(x, y), b.frame(x, y)) << x << "," << y;
    // The same rain on both (the random numbers are drawn once).
    for (int d = 0; d < 3; ++d) {
      const i32 x = plat::random(w + 4) - 2, y = plat::random(h + 4) - 2;
      const i32 r = plat::random(3), strength = randomInt32();
      const std::uint32_t state = plat::randSeed();
      a.Drop(x, y, r, strength);
      plat::randSeed(state);
      b.Drop(x, y, r, strength);
    }
  }
}

TEST(RippleStep, ProductionMatchesTheReference) {
  struct Case {
    i32 w, h;
    std::uint32_t seed;
    bool bottomUp;
  };
  const Case cases[] = {
      {64, 48, 1, false},  {33, 31, 2, false}, {17, 9, 3, false},  {257, 19, 4, false},
      {100, 3, 5, false},  {31, 64, 6, false}, {1001, 5, 7, true}, {40, 40, 8, true},
      {9, 9, 9, false},    {18, 2, 10, false}, {19, 4, 11, false}, {130, 70, 12, false},
      {300, 1, 13, false}, {3, 200, 14, true}, {301, 3, 15, true},
  };
  forEachKernel([&] {
    for (const Case& c : cases)
      for (i32 t : {1, 2}) compareWithReference(c.w, c.h, t, c.seed, c.bottomUp);
  });
}

// The drop duration shapes the damping in every build alike: the dialog's
// ends, the default, the preview's 90, and the byte's extremes.
TEST(RippleStep, ProductionMatchesTheReferenceAtEveryDuration) {
  forEachKernel([&] {
    for (std::uint8_t d : {1, 5, 17, 18, 19, 90, 95, 255})
      for (i32 t : {1, 2}) {
        compareWithReference(130, 70, t, 40u + d, false, d);
        compareWithReference(37, 9, t, 41u + d, true, d);
      }
  });
}

// A step split into bands of rows gives what one pass gives, whatever the
// split: band edges on odd heights, more bands than rows, one row per band.
TEST(RippleStep, BandsMatchTheReference) {
  struct Case {
    i32 w, h;
    int bands;
  };
  const Case cases[] = {
      {64, 47, 2}, {130, 71, 3}, {33, 9, 4}, {41, 5, 7}, {1001, 3, 2}, {29, 2, 5}, {70, 12, 12},
  };
  forEachKernel([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE("bands " + std::to_string(c.bands));
      ripple::setBands(c.bands);
      for (i32 t : {1, 2}) compareWithReference(c.w, c.h, t, 70u + u32(c.bands), c.h % 2 == 1);
    }
  });
  ripple::setBands(0);
}

TEST(RippleStep, DurationSetsTheDamping) {
  // The default duration damps exactly as v - (v >> 4) for every 16-bit v.
  ASSERT_EQ(ripple::DampingFor(18), 16);
  for (i32 v = -32768; v <= 32767; ++v) ASSERT_EQ(v - ((v * 16) >> 8), v - (v >> 4)) << v;

  // One raised cell of +-1000 gives its neighbours s = +-500, damped:
  struct Case {
    std::uint8_t duration;
    i32 k, fromPlus, fromMinus;
  };
  const Case cases[] = {
      {5, 58, 387, -386},   // short: waves die fast
      {18, 16, 469, -468},  // the default
      {90, 3, 495, -494},   // the preview
      {95, 3, 495, -494},   // long: waves travel far
      {0, 16, 469, -468},   // no duration at all counts as the default
  };
  forEachKernel([&] {
    for (i32 t : {1, 2})
      for (const Case& c : cases) {
        SCOPED_TRACE("duration " + std::to_string(c.duration) + " t" + std::to_string(t));
        EXPECT_EQ(ripple::DampingFor(c.duration), c.k);
        for (i32 sign : {1, -1}) {
          Surface s(20 * t, 6 * t, t);
          s.FDropDuration = c.duration;
          s.cur(9, 2) = 1000 * sign;
          s.step();
          const i32 want = sign > 0 ? c.fromPlus : c.fromMinus;
          EXPECT_EQ(s.cur(8, 2), want);
          EXPECT_EQ(s.cur(10, 2), want);
          EXPECT_EQ(s.cur(9, 1), want);
          EXPECT_EQ(s.cur(9, 3), want);
          EXPECT_EQ(s.cur(9, 2), 0);
        }
      }
  });
}

// Pictures whose rows are not a whole number of pixels apart cannot be
// addressed by pixel index; every build must still agree with the plain one.
TEST(RippleStep, BuildsAgreeOnPicturesWithOddStrides) {
  constexpr i32 W = 44, H = 12;
  constexpr std::ptrdiff_t kStride = 4 * W + 2;
  for (i32 t : {1, 2}) {
    SCOPED_TRACE("t" + std::to_string(t));
    plat::randSeed(t);
    std::vector<i32> cur(W * H), next0(W * H);
    for (auto& v : cur) v = i32(plat::random(41)) - 20;
    for (auto& v : next0) v = i32(plat::random(41)) - 20;
    std::vector<std::uint8_t> back(kStride * H);
    for (auto& b : back) b = std::uint8_t(plat::random(256));
    std::vector<i32*> curRows(H), nextRows(H);
    std::vector<std::uint8_t*> backRows(H);

    std::vector<i32> expectNext;
    std::vector<std::uint8_t> expectFrame;
    for (const ripple::Kernels* k : ripple::availableKernels()) {
      SCOPED_TRACE(k->name);
      std::vector<i32> next = next0;
      std::vector<std::uint8_t> frame(kStride * H, 0);
      for (i32 y = 0; y < H; ++y) {
        curRows[y] = cur.data() + y * W;
        nextRows[y] = next.data() + y * W;
        backRows[y] = back.data() + y * kStride;
      }
      const ripple::Grid g{curRows.data(), nextRows.data(), backRows.data(), kStride, frame.data(),
                           kStride,        W / t,           H / t,           16};
      (t == 1 ? k->pixels : k->blocks)(g, 0, H / t);
      if (expectNext.empty()) {  // the plain build comes first
        expectNext = next;
        expectFrame = frame;
      } else {
        EXPECT_EQ(next, expectNext);
        EXPECT_EQ(frame, expectFrame);
      }
    }
  }
}

// Preview windows can be tiny; nothing may be read outside the pictures or
// the grid (the sanitizer build checks), and where the rules are defined the
// result is the reference's.
TEST(RippleStep, TinyTargets) {
  const std::pair<i32, i32> sizes[] = {{0, 0}, {1, 1}, {2, 2}, {5, 1}, {1, 5}, {2, 1},
                                       {3, 1}, {4, 3}, {5, 2}, {6, 4}, {3, 3}, {0, 4}};
  forEachKernel([&] {
    for (auto [w, h] : sizes)
      for (i32 t : {1, 2}) compareWithReference(w, h, t, u32(w * 10 + h), false);
  });
}

TEST(RippleStep, CopiesTheFrameToTheTarget) {
  nullplat::NullPlatform platform;
  Surface s(20, 10, 1);
  s.cur(5, 5) = 3;
  auto target = nullplat::makeMemoryBitmap(20, 10, 32);
  s.TargetDC = target->dc();
  s.TargetRect = {0, 0, 20, 10};
  s.step();
  for (i32 y = 0; y < 10; ++y)
    for (i32 x = 0; x < 20; ++x) ASSERT_EQ(Surface::pixel(*target, x, y), s.frame(x, y));
}

TEST(RippleStep, SurfaceThatWasNeverSetUpIsLeftAlone) {
  TRippleSurface s;
  s.Width = 30;
  s.Height = 20;
  s.FBackBitmap = nullplat::makeMemoryBitmap(30, 20, 32);
  s.FFrameBitmap = nullplat::makeMemoryBitmap(30, 20, 32);
  s.StepPixels();
  s.StepBlocks();
  s.Drop(5, 5, 2, 100);
  EXPECT_TRUE(s.FHeightA.empty());
}

// ------------------------------------------------------------ drops

struct Square {
  i32 x0, y0, x1, y1;
};

void expectSquare(Surface& s, Square q, i32 strength) {
  for (i32 y = 0; y < s.Height; ++y)
    for (i32 x = 0; x < s.Width; ++x) {
      const bool in = x >= q.x0 && x <= q.x1 && y >= q.y0 && y <= q.y1;
      ASSERT_EQ(s.cur(x, y), in ? strength : 0) << x << "," << y;
    }
}

TEST(RippleDrop, SquaresAreClippedAtTheGridEdges) {
  struct Case {
    i32 x, y, r;
    Square q;
  };
  // Grid 12 x 8 at either texture.
  const Case cases[] = {
      {0, 0, 2, {0, 0, 2, 2}},  {11, 7, 2, {9, 5, 11, 7}}, {5, 4, 1, {4, 3, 6, 5}},
      {5, 4, 0, {5, 4, 5, 4}},  {1, 6, 3, {0, 3, 4, 7}},   {5, 4, 20, {0, 0, 11, 7}},
      {5, 4, -1, {1, 1, 0, 0}},  // no cells
  };
  for (i32 t : {1, 2})
    for (const Case& c : cases) {
      SCOPED_TRACE("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ") r" +
                   std::to_string(c.r) + " t" + std::to_string(t));
      Surface s(12 * t + t - 1, 8 * t, t);  // odd width at t = 2: the grid is still 12
      s.Drop(c.x, c.y, c.r, 77);
      expectSquare(s, c.q, 77);
    }
}

TEST(RippleDrop, OutsideCoordinatesAreDrawnAtRandomXFirst) {
  struct Case {
    i32 x, y, r;
    bool randomX, randomY;
  };
  // Grid 30 x 20.
  const Case cases[] = {{-1, 5, 2, true, false}, {30, 5, 1, true, false},
                        {4, -7, 1, false, true}, {4, 20, 2, false, true},
                        {-1, -1, 2, true, true}, {INT_MIN, INT_MAX, 0, true, true}};
  for (const Case& c : cases) {
    for (std::uint32_t seed : {1u, 2u, 12345u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ") seed " +
                   std::to_string(seed));
      plat::randSeed(seed);
      i32 x = c.x, y = c.y;
      if (c.randomX) x = plat::random(32767) % (30 - 2 * c.r - 1) + c.r + 1;
      if (c.randomY) y = plat::random(32767) % (20 - 2 * c.r - 1) + c.r + 1;
      ASSERT_GE(x, c.r + 1);
      ASSERT_LE(x, 30 - c.r - 1);
      plat::randSeed(seed);
      Surface s(30, 20, 1);
      s.Drop(c.x, c.y, c.r, 5);
      expectSquare(s, {x - c.r, y - c.r, x + c.r, y + c.r}, 5);
    }
  }
}

TEST(RippleDrop, RandomColumnCoversItsWholeRange) {
  // (-1, 5) with r = 2 on a 12-cell-wide grid: columns 3 .. 9, row 5.
  plat::randSeed(2024);
  std::vector<bool> seen(12, false);
  for (int n = 0; n < 400; ++n) {
    Surface s(12, 8, 1);
    s.Drop(-1, 5, 2, 1);
    i32 cx = 0;
    while (cx < 12 && s.cur(cx, 5) == 0) ++cx;
    cx += 2;
    ASSERT_GE(cx, 3);
    ASSERT_LE(cx, 9);
    expectSquare(s, {cx - 2, 3, cx + 2, 7}, 1);
    seen[cx] = true;
  }
  for (i32 x = 3; x <= 9; ++x) EXPECT_TRUE(seen[x]) << x;
}

TEST(RippleDrop, StrengthWrapsInThirtyTwoBits) {
  Surface s(10, 10, 1);
  s.cur(4, 4) = INT_MAX;
  s.cur(7, 4) = INT_MIN;
  s.Drop(4, 4, 1, 1);
  s.Drop(7, 4, 0, -1);
  EXPECT_EQ(s.cur(4, 4), INT_MIN);
  EXPECT_EQ(s.cur(7, 4), INT_MAX);
  EXPECT_EQ(s.cur(3, 3), 1);
}

// Grids too small to keep a random drop r+1 cells from their edges take it
// in their middle; an empty grid takes none.
TEST(RippleDrop, GridsTooSmallForRandomPlacement) {
  struct Case {
    i32 w, h, t, x, y, r;
    Square q;
  };
  const Case cases[] = {
      {3, 3, 1, -1, -1, 1, {0, 0, 2, 2}},  // GW = 2r+1
      {1, 1, 1, -1, -1, 2, {0, 0, 0, 0}},  // one cell
      {4, 9, 1, -1, 4, 2, {0, 2, 3, 6}},   // too narrow, tall enough
      {2, 2, 2, 5, 5, 1, {0, 0, 0, 0}},    // one block
      {5, 5, 0, 4, 4, 0, {4, 4, 4, 4}},    // texture 0 taken as 1
      {0, 0, 1, -1, -1, 2, {1, 1, 0, 0}},  // nothing to hit
      {1, 5, 2, -1, -1, 1, {1, 1, 0, 0}},  // no grid column at t = 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " t" + std::to_string(c.t));
    plat::randSeed(3);
    Surface s(c.w, c.h, c.t == 0 ? 1 : c.t);
    s.FScale = c.t;
    s.Drop(c.x, c.y, c.r, 9);
    expectSquare(s, c.q, 9);
  }
}

// Drop is public: any radius and coordinates must give a square inside the
// grid or none, without signed overflow (run under UBSan to see it).
TEST(RippleDrop, ExtremeRadiiGiveAnEmptyOrClippedSquare) {
  struct Case {
    i32 x, y, r;
    Square q;
  };
  constexpr Square kNone{1, 1, 0, 0};
  constexpr Square kAll{0, 0, 9, 9};
  // Grid 10 x 10; a placement drawn at random is where the random generator
  // puts it, so only the cases that cover nothing or everything use it.
  const Case cases[] = {
      {5, 5, -2147483647, kNone},   {5, 5, INT_MIN, kNone},     {0, 0, INT_MIN, kNone},
      {9, 9, INT_MIN, kNone},       {9, 0, -1073741824, kNone}, {5, 5, INT_MAX, kAll},
      {0, 9, INT_MAX, kAll},        {-1, -1, INT_MIN, kNone},   {-1, 5, -2147483647, kNone},
      {5, INT_MAX, INT_MIN, kNone}, {-1, -1, INT_MAX, kAll},    {INT_MIN, INT_MIN, INT_MAX, kAll},
      {-1, -1, 1073741824, kAll},
  };
  for (i32 t : {1, 2})
    for (const Case& c : cases) {
      SCOPED_TRACE("(" + std::to_string(c.x) + "," + std::to_string(c.y) + ") r" +
                   std::to_string(c.r) + " t" + std::to_string(t));
      plat::randSeed(7);
      Surface s(10 * t, 10 * t, t);
      s.Drop(c.x, c.y, c.r, 3);
      expectSquare(s, c.q, 3);
    }
}

}  // namespace
