// The ripple step's inner loops.
//
// Arithmetic (every build does exactly this):
//   s   = (up + left + right + down) / 2      32-bit wrapping sum, division
//                                           truncating toward zero
//   v   = int16(s - old)                      low 16 bits, read as signed
//   new = v - ((v * k) >> 8)                  k = the grid's damping (16 at
//                                           the default duration, which is
//                                           v - (v >> 4)); arithmetic shift,
//                                           fits 16 bits, sign-extended
//   dx  = mid[x-1] - mid[x+1], dy = up - down (32-bit wrapping differences;
//         at x = 0: mid[0] - mid[1]; at x = gw-1: mid[gw-3] - mid[gw-2])
// Grids narrower than three cells clamp those column indices into the
// grid, so a one- or two-cell-wide row has no horizontal bending.
//
// The vector loops cover the inner columns 1 .. gw-2 with the compiler's
// portable vector types; the two edge columns and the leftovers go through
// the plain per-cell code. Pixels are moved as whole 32-bit words.
#include "effect/ripple_kernels.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/simd.h"

namespace ripple {
namespace {

using i16 = std::int16_t;
using u16 = std::uint16_t;
using i32 = std::int32_t;
using u32 = std::uint32_t;

typedef i32 v4i __attribute__((vector_size(16)));
typedef u32 v4u __attribute__((vector_size(16)));
typedef i32 v8i __attribute__((vector_size(32)));
typedef u32 v8u __attribute__((vector_size(32)));

inline u32 load32(const std::uint8_t* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store32(std::uint8_t* p, u32 v) { std::memcpy(p, &v, sizeof v); }
inline void copy8(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 8); }

// ---------------------------------------------------------------- per cell

inline i32 nextHeight(i32 up, i32 left, i32 right, i32 down, i32 old, i32 k) {
  const i32 s = static_cast<i32>(u32(up) + u32(left) + u32(right) + u32(down)) / 2;
  const i32 v = static_cast<i16>(static_cast<u16>(u16(s) - u16(old)));
  // |v| <= 2^15 and k <= 288: the product fits, and the result stays within
  // 16 bits for every k in that range.
  return static_cast<i16>(v - ((v * k) >> 8));
}

inline i32 wrapSub(i32 a, i32 b) { return static_cast<i32>(u32(a) - u32(b)); }

// Horizontal refraction offset of column x.
inline i32 offsetX(const i32* mid, i32 x, i32 gw) {
  i32 a, b;
  if (x == 0) {
    a = 0;
    b = std::min(1, gw - 1);
  } else if (x == gw - 1) {
    a = std::max(x - 2, 0);
    b = x - 1;
  } else {
    a = x - 1;
    b = x + 1;
  }
  return wrapSub(mid[a], mid[b]);
}

inline bool inGrid(i32 x, i32 d, i32 n) { return u32(x) + u32(d) < u32(n); }

// The refracted reads land a few rows above or below the cell (under
// steady rain nearly all within 64 rows). The background is streamed in
// that far ahead of the row being stepped, so those reads find it in the
// cache: as many rows as fill about half a megabyte (a core's own cache),
// between 8 and 64.
inline i32 backRowsAhead(std::ptrdiff_t stride) {
  const std::ptrdiff_t bytes = std::max<std::ptrdiff_t>(stride < 0 ? -stride : stride, 1);
  return i32(std::clamp<std::ptrdiff_t>((std::ptrdiff_t{512} << 10) / bytes, 8, 64));
}

struct Row {
  const i32* up;
  const i32* mid;
  const i32* down;
  i32* next;
  std::uint8_t* const* backRows;
  std::uint8_t* f0;  // frame row y (pixels) or 2y (blocks)
  std::uint8_t* f1;  // frame row 2y+1 (blocks)
  i32 gw, gh, y, k;
  // Background rows the next rows will sample (blocks read two a row).
  const std::uint8_t* backAhead0;
  const std::uint8_t* backAhead1;
};

inline Row pixelRow(const Grid& g, i32 y) {
  return Row{g.cur[y > 0 ? y - 1 : 0],
             g.cur[y],
             g.cur[y < g.gh - 1 ? y + 1 : g.gh - 1],
             g.next[y],
             g.backRows,
             g.frame + y * g.frameStride,
             nullptr,
             g.gw,
             g.gh,
             y,
             g.damping,
             g.backRows[std::min(y + backRowsAhead(g.backStride), g.gh - 1)],
             nullptr};
}

inline Row blockRow(const Grid& g, i32 y) {
  std::uint8_t* f0 = g.frame + 2 * y * g.frameStride;
  return Row{g.cur[y > 0 ? y - 1 : 0],
             g.cur[y],
             g.cur[y < g.gh - 1 ? y + 1 : g.gh - 1],
             g.next[y],
             g.backRows,
             f0,
             f0 + g.frameStride,
             g.gw,
             g.gh,
             y,
             g.damping,
             g.backRows[std::min(2 * y + backRowsAhead(g.backStride), 2 * g.gh - 2)],
             g.backRows[std::min(2 * y + 1 + backRowsAhead(g.backStride), 2 * g.gh - 1)]};
}

// The rows a step streams through are first touched far apart (one row of
// each of five pictures and buffers at a time); asking for them a few
// cache lines ahead keeps the memory busy. Prefetches never fault.
constexpr i32 kAhead = 64;  // cells
// Addresses are formed as integers: the ones past a row's end point at
// nothing, which a prefetch ignores.
inline void prefetch(const void* p, std::ptrdiff_t bytes, bool write = false) {
  const auto* at = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) +
                                                 static_cast<std::uintptr_t>(bytes));
  if (write)
    __builtin_prefetch(at, 1);
  else
    __builtin_prefetch(at, 0);
}

template <i32 T>
[[gnu::always_inline]] inline void prefetchAhead(const Row& r, i32 x) {
  const std::ptrdiff_t cell = 4 * std::ptrdiff_t(x + kAhead);
  const std::ptrdiff_t px = T * cell;
  prefetch(r.down, cell);
  prefetch(r.next, cell, true);
  prefetch(r.backAhead0, px);
  prefetch(r.f0, px, true);
  if constexpr (T == 2) {
    prefetch(r.backAhead1, px);
    prefetch(r.f1, px, true);
  }
}

inline void updateCell(const Row& r, i32 x) {
  const i32 left = x > 0 ? x - 1 : 0;
  const i32 right = x < r.gw - 1 ? x + 1 : r.gw - 1;
  r.next[x] = nextHeight(r.up[x], r.mid[left], r.mid[right], r.down[x], r.next[x], r.k);
}

inline void pixelCell(const Row& r, i32 x) {
  updateCell(r, x);
  const i32 dx = offsetX(r.mid, x, r.gw);
  const i32 dy = wrapSub(r.up[x], r.down[x]);
  const std::uint8_t* src;
  if (inGrid(x, dx, r.gw) && inGrid(r.y, dy, r.gh)) {
    src = r.backRows[r.y + dy] + 4 * std::ptrdiff_t(x + dx);
  } else {
    src = r.backRows[r.y] + 4 * std::ptrdiff_t(x);
  }
  store32(r.f0 + 4 * std::ptrdiff_t(x), load32(src));
}

inline void blockCell(const Row& r, i32 x) {
  updateCell(r, x);
  i32 dx = offsetX(r.mid, x, r.gw);
  i32 dy = wrapSub(r.up[x], r.down[x]);
  if (u32(dx) + u32(dy) != 0) {
    dx /= 2;
    dy /= 2;
  }
  const std::ptrdiff_t px = 2 * std::ptrdiff_t(x);
  if (inGrid(x, dx, r.gw) && inGrid(r.y, dy, r.gh)) {
    const std::ptrdiff_t c = px + dx;
    const i32 row = 2 * r.y + dy;
    copy8(r.f0 + 4 * px, r.backRows[row] + 4 * c);
    copy8(r.f1 + 4 * px, r.backRows[row + 1] + 4 * c);
  } else {
    copy8(r.f0 + 4 * px, r.backRows[2 * r.y] + 4 * px);
    copy8(r.f1 + 4 * px, r.backRows[2 * r.y + 1] + 4 * px);
  }
}

// ---------------------------------------------------------------- vectors

template <class V>
[[gnu::always_inline]] inline void loadv(V& v, const i32* p) {
  std::memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline bool allZero(const V& v) {
  std::uint64_t w[sizeof(V) / 8];
  std::memcpy(w, &v, sizeof v);
  std::uint64_t acc = 0;
  for (auto x : w) acc |= x;
  return acc == 0;
}

// Updates cells x .. x+N-1 (all inner columns) and leaves their refraction
// offsets in dx/dy, whether or not the sample falls inside the grid.
template <class V, class U>
[[gnu::always_inline]] inline void updateCells(const Row& r, i32 x, V& dx, V& dy) {
  V up, down, left, right, old;
  loadv(up, r.up + x);
  loadv(down, r.down + x);
  loadv(left, r.mid + x - 1);
  loadv(right, r.mid + x + 1);
  loadv(old, r.next + x);

  const U sum = (U)up + (U)left + (U)right + (U)down;
  const V s = (V)(sum + (sum >> 31)) >> 1;
  const V t = (V)(((U)s - (U)old) << 16) >> 16;
  const V v = t - ((t * r.k) >> 8);
  std::memcpy(r.next + x, &v, sizeof v);

  dx = (V)((U)left - (U)right);
  dy = (V)((U)up - (U)down);
}

// As updateCells, with the offsets zeroed where the sample falls outside
// the grid. Block builds halve the offsets first.
template <class V, class U, bool kBlocks>
[[gnu::always_inline]] inline void vectorCells(const Row& r, i32 x, const V& lane, V& dxOut,
                                               V& dyOut) {
  V dx, dy;
  updateCells<V, U>(r, x, dx, dy);
  if constexpr (kBlocks) {
    const V halve = (V)((U)dx + (U)dy) != 0;
    const V hx = (V)((U)dx + ((U)dx >> 31)) >> 1;
    const V hy = (V)((U)dy + ((U)dy >> 31)) >> 1;
    dx = (hx & halve) | (dx & ~halve);
    dy = (hy & halve) | (dy & ~halve);
  }
  const U sx = (U)dx + (U)(lane + x);
  const U sy = (U)dy + u32(r.y);
  const V ok = (V)(sx < u32(r.gw)) & (V)(sy < u32(r.gh));
  dxOut = dx & ok;
  dyOut = dy & ok;
}

template <class V, class U>
[[gnu::always_inline]] inline void pixelsImpl(const Grid& g, i32 y0, i32 y1) {
  constexpr i32 N = sizeof(V) / sizeof(i32);
  V lane;
  for (i32 i = 0; i < N; ++i) lane[i] = i;
  for (i32 y = y0; y < y1; ++y) {
    const Row r = pixelRow(g, y);
    const std::uint8_t* back = g.backRows[y];
    pixelCell(r, 0);
    i32 x = 1;
    for (; x + N <= g.gw - 1; x += N) {
      V dx, dy;
      prefetchAhead<1>(r, x);
      vectorCells<V, U, false>(r, x, lane, dx, dy);
      std::uint8_t* out = r.f0 + 4 * std::ptrdiff_t(x);
      if (allZero(dx | dy)) {
        std::memcpy(out, back + 4 * std::ptrdiff_t(x), sizeof(V));
      } else {
        for (i32 i = 0; i < N; ++i) {
          store32(out + 4 * i, load32(g.backRows[y + dy[i]] + 4 * std::ptrdiff_t(x + i + dx[i])));
        }
      }
    }
    for (; x < g.gw; ++x) pixelCell(r, x);
  }
}

template <class V, class U>
[[gnu::always_inline]] inline void blocksImpl(const Grid& g, i32 y0, i32 y1) {
  constexpr i32 N = sizeof(V) / sizeof(i32);
  V lane;
  for (i32 i = 0; i < N; ++i) lane[i] = i;
  for (i32 y = y0; y < y1; ++y) {
    const Row r = blockRow(g, y);
    const std::uint8_t* back0 = g.backRows[2 * y];
    const std::uint8_t* back1 = g.backRows[2 * y + 1];
    blockCell(r, 0);
    i32 x = 1;
    for (; x + N <= g.gw - 1; x += N) {
      V dx, dy;
      prefetchAhead<2>(r, x);
      vectorCells<V, U, true>(r, x, lane, dx, dy);
      const std::ptrdiff_t px = 2 * std::ptrdiff_t(x);
      if (allZero(dx | dy)) {
        std::memcpy(r.f0 + 4 * px, back0 + 4 * px, 2 * sizeof(V));
        std::memcpy(r.f1 + 4 * px, back1 + 4 * px, 2 * sizeof(V));
      } else {
        for (i32 i = 0; i < N; ++i) {
          const std::ptrdiff_t c = px + 2 * i + dx[i];
          const i32 row = 2 * y + dy[i];
          copy8(r.f0 + 4 * (px + 2 * i), g.backRows[row] + 4 * c);
          copy8(r.f1 + 4 * (px + 2 * i), g.backRows[row + 1] + 4 * c);
        }
      }
    }
    for (; x < g.gw; ++x) blockCell(r, x);
  }
}

// ---------------------------------------------------------------- builds

void plainPixels(const Grid& g, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    const Row r = pixelRow(g, y);
    for (i32 x = 0; x < g.gw; ++x) pixelCell(r, x);
  }
}

void plainBlocks(const Grid& g, i32 y0, i32 y1) {
  for (i32 y = y0; y < y1; ++y) {
    const Row r = blockRow(g, y);
    for (i32 x = 0; x < g.gw; ++x) blockCell(r, x);
  }
}

void vec4Pixels(const Grid& g, i32 y0, i32 y1) { pixelsImpl<v4i, v4u>(g, y0, y1); }
void vec4Blocks(const Grid& g, i32 y0, i32 y1) { blocksImpl<v4i, v4u>(g, y0, y1); }

// The AVX2 builds fetch the refracted pixels with gathers, addressed by
// their index from background row 0; that needs whole-pixel strides and
// indexes that fit 32 bits (any screen does). Other pictures take the
// per-pixel fetch.
bool gatherable(const Grid& g, i32 t) {
  if (g.backStride % 4 != 0) return false;
  const std::int64_t pitch = g.backStride / 4;
  const std::int64_t farthest =
      std::int64_t(g.gh * t - 1) * (pitch < 0 ? -pitch : pitch) + std::int64_t(g.gw) * t;
  return farthest <= INT32_MAX;
}

// Where the background streamed ahead covers fewer rows than the refracted
// reads reach (wide block pictures), those reads wait for memory one by
// one. Their offsets come from the current generation, which is known
// before the step, so the reads of cells a little further along the row
// can be asked for ahead of time. The bounds test is left out: a sample
// that falls outside the grid asks for an address nobody reads, which a
// prefetch ignores. The pixel step does without: asking costs more than
// the few reads beyond the streamed rows wait.
constexpr i32 kSourcesAhead = 96;  // cells

template <i32 T>
[[gnu::always_inline]] inline void prefetchSources(const Row& r, i32 x, const std::uint8_t* base,
                                                   u32 pitch, const v8u& rowIndex) {
  if (x + kSourcesAhead + 8 > r.gw - 1) return;
  x += kSourcesAhead;
  v8i up, down, left, right;
  loadv(up, r.up + x);
  loadv(down, r.down + x);
  loadv(left, r.mid + x - 1);
  loadv(right, r.mid + x + 1);
  v8i dx = (v8i)((v8u)left - (v8u)right);
  v8i dy = (v8i)((v8u)up - (v8u)down);
  if constexpr (T == 2) {
    const v8i halve = (v8i)((v8u)dx + (v8u)dy) != 0;
    dx = (((v8i)((v8u)dx + ((v8u)dx >> 31)) >> 1) & halve) | (dx & ~halve);
    dy = (((v8i)((v8u)dy + ((v8u)dy >> 31)) >> 1) & halve) | (dy & ~halve);
  }
  const v8i index = (v8i)((v8u)dy * pitch + (v8u)dx + rowIndex + u32(T * x));
  for (int i = 0; i < 8; ++i) {
    prefetch(base, 4 * std::ptrdiff_t(index[i]));
    if constexpr (T == 2) prefetch(base, 4 * (std::ptrdiff_t(index[i]) + std::ptrdiff_t(pitch)));
  }
}

RP_TARGET_AVX2 void avx2Pixels(const Grid& g, i32 y0, i32 y1) {
  if (!gatherable(g, 1)) return pixelsImpl<v8i, v8u>(g, y0, y1);
  const u32 pitch = u32(g.backStride / 4);
  const std::uint8_t* const base = g.backRows[0];
  const v8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
  for (i32 y = y0; y < y1; ++y) {
    const Row r = pixelRow(g, y);
    const v8u rowIndex = (v8u)lane + u32(y) * pitch;  // pixel (lane, y)
    const std::uint8_t* back = g.backRows[y];
    // The bounds tests as signed compares: an unsigned a < n is
    // (a + 2^31) < (n + 2^31) read as signed, and the 2^31 rides along in
    // the column and row it is added to.
    const v8i gwBiased = v8i{} + i32(u32(g.gw) ^ 0x80000000u);
    const v8i ghBiased = v8i{} + i32(u32(g.gh) ^ 0x80000000u);
    const v8u rowBiased = v8u{} + (u32(y) ^ 0x80000000u);
    i32 x = 1;
    pixelCell(r, 0);
    // Pixel (x + lane, y) and the column x + lane + 2^31, carried along.
    v8u own = rowIndex + u32(x);
    v8u columnBiased = (v8u)lane + (u32(x) ^ 0x80000000u);
    for (; x + 8 <= g.gw - 1; x += 8, own += 8u, columnBiased += 8u) {
      v8i dx, dy;
      prefetchAhead<1>(r, x);
      updateCells<v8i, v8u>(r, x, dx, dy);
      // A sample outside the grid keeps the cell's own pixel, loaded first;
      // the gather leaves that lane alone and reads nothing for it.
      const v8i inside =
          ((v8i)((v8u)dx + columnBiased) < gwBiased) & ((v8i)((v8u)dy + rowBiased) < ghBiased);
      const v8i index = (v8i)((v8u)dy * pitch + (v8u)dx + own);
      v8i px;
      std::memcpy(&px, back + 4 * std::ptrdiff_t(x), sizeof px);
      simd::gather32x8Masked(px, base, index, inside);
      std::memcpy(r.f0 + 4 * std::ptrdiff_t(x), &px, sizeof px);
    }
    for (; x < g.gw; ++x) pixelCell(r, x);
  }
}

RP_TARGET_AVX2 void avx2Blocks(const Grid& g, i32 y0, i32 y1) {
  if (!gatherable(g, 2)) return blocksImpl<v8i, v8u>(g, y0, y1);
  const u32 pitch = u32(g.backStride / 4);
  const std::uint8_t* const base = g.backRows[0];
  const v8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const v8u lane2 = (v8u)lane * 2u;
  const bool askSources = backRowsAhead(g.backStride) < 64;
  for (i32 y = y0; y < y1; ++y) {
    const Row r = blockRow(g, y);
    const v8u rowIndex = lane2 + u32(2 * y) * pitch;  // pixel (2 lane, 2y)
    blockCell(r, 0);
    i32 x = 1;
    for (; x + 8 <= g.gw - 1; x += 8) {
      v8i dx, dy;
      prefetchAhead<2>(r, x);
      if (askSources) prefetchSources<2>(r, x, base, pitch, rowIndex);
      vectorCells<v8i, v8u, true>(r, x, lane, dx, dy);
      const v8i index = (v8i)((v8u)dy * pitch + (v8u)dx + rowIndex + u32(2 * x));
      // Each cell fetches two pixels of a row as one 64-bit word: cells
      // 0..3 and 4..7 of row 2y+dy, then the same of the row below.
      simd::i32x4 lo, hi;
      std::memcpy(&lo, &index, sizeof lo);
      std::memcpy(&hi, reinterpret_cast<const char*>(&index) + sizeof lo, sizeof hi);
      std::uint8_t* out0 = r.f0 + 8 * std::ptrdiff_t(x);
      std::uint8_t* out1 = r.f1 + 8 * std::ptrdiff_t(x);
      simd::i64x4 px;
      simd::gather64x4(px, base, lo);
      std::memcpy(out0, &px, sizeof px);
      simd::gather64x4(px, base, hi);
      std::memcpy(out0 + sizeof px, &px, sizeof px);
      lo += i32(pitch);
      hi += i32(pitch);
      simd::gather64x4(px, base, lo);
      std::memcpy(out1, &px, sizeof px);
      simd::gather64x4(px, base, hi);
      std::memcpy(out1 + sizeof px, &px, sizeof px);
    }
    for (; x < g.gw; ++x) blockCell(r, x);
  }
}

constexpr Kernels kPlain{"plain", plainPixels, plainBlocks};
constexpr Kernels kVec4{"vec4", vec4Pixels, vec4Blocks};
constexpr Kernels kAvx2{"avx2", avx2Pixels, avx2Blocks};

const Kernels* g_pinnedKernels = nullptr;

// A scratch pond: rough water over a busy picture, so that the refracted
// reads scatter the way they do under rain.
struct Scratch {
  static constexpr i32 kW = 512, kH = 96;  // cells
  std::vector<i32> cur, next;
  std::vector<i32*> curRows, nextRows;
  std::vector<std::uint8_t> back, frame;
  std::vector<std::uint8_t*> backRows;

  Scratch() : cur(kW * kH), next(kW * kH), curRows(kH), nextRows(kH), backRows(2 * kH) {
    u32 state = 0x9E3779B9u;  // its own numbers: the program's sequence is left alone
    auto noise = [&] {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
    };
    for (auto& v : cur) v = i32(noise() % 129) - 64;
    for (auto& v : next) v = i32(noise() % 129) - 64;
    back.resize(std::size_t(2 * kW) * 4 * (2 * kH));
    for (auto& b : back) b = std::uint8_t(noise());
    frame.resize(back.size());
    for (i32 y = 0; y < kH; ++y) {
      curRows[y] = cur.data() + y * kW;
      nextRows[y] = next.data() + y * kW;
    }
    for (i32 y = 0; y < 2 * kH; ++y) backRows[y] = back.data() + std::size_t(y) * 2 * kW * 4;
  }

  // Either texture: the pictures are large enough for blocks.
  Grid grid() {
    const std::ptrdiff_t stride = 2 * kW * 4;
    return Grid{
        curRows.data(), nextRows.data(), backRows.data(), stride, frame.data(), stride, kW, kH, 16};
  }
};

// Seconds for one step of each texture with this build, the best of a few.
double timeSteps(const Kernels& k, Scratch& s) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const Grid g = s.grid();
    k.pixels(g, 0, g.gh);
    k.blocks(g, 0, g.gh);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

const Kernels* choose() {
  const std::vector<const Kernels*> all = availableKernels();
  if (const char* name = std::getenv("RAINPOND_KERNELS")) {
    for (const Kernels* k : all)
      if (std::strcmp(k->name, name) == 0) return k;
  }
  // Which build is fastest depends on more than the instruction set (how
  // slow the gathers are, how far the memory is), so it is measured.
  Scratch scratch;
  const Kernels* best = all.back();
  double bestTime = 1e9;
  for (const Kernels* k : all) {
    const double t = timeSteps(*k, scratch);
    if (t < bestTime) {
      bestTime = t;
      best = k;
    }
  }
  return best;
}

}  // namespace

std::vector<const Kernels*> availableKernels() {
  std::vector<const Kernels*> all{&kPlain, &kVec4};
  if (simd::hasAvx2()) all.push_back(&kAvx2);
  return all;
}

void selectKernels(const Kernels* kernels) { g_pinnedKernels = kernels; }

const Kernels& measuredKernels() {
  static const Kernels* const chosen = choose();
  return *chosen;
}

const Kernels& activeKernels() { return g_pinnedKernels ? *g_pinnedKernels : measuredKernels(); }

}  // namespace ripple
