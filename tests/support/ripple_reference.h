// A plain, cell-by-cell ripple step used as the oracle for the production
// steps (tests) and as the baseline they are measured against (bench).
// Written for reading, not for speed: every rule is spelled out where it
// applies, on the surface's own fields.
//
// Tiny grids: where a column index would leave the grid (a grid one or two
// cells wide), it is clamped into it; pictures of one row have no row 1 to
// read. For grids of at least 3 columns and targets of at least 2 rows
// nothing is clamped that the rules below do not clamp themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "effect/ripple.h"

namespace ripple_reference {

inline std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrapSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The wave equation for one cell.
inline std::int32_t NextHeight(std::int32_t up, std::int32_t left, std::int32_t right,
                               std::int32_t down, std::int32_t old, std::int32_t duration) {
  // 32-bit sum (wrapping), halved with truncation toward zero.
  const std::int32_t s = wrapAdd(wrapAdd(up, left), wrapAdd(right, down)) / 2;
  // s - old in 16 bits, read as signed.
  std::int16_t v =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(s) - static_cast<std::uint16_t>(old));
  // Damping: k = (288 + d div 2) div d of the drop duration d (a duration
  // of 0 counts as 18), v - ((v * k) >> 8) with an arithmetic shift.
  if (duration <= 0) duration = 18;
  const std::int32_t k = (288 + duration / 2) / duration;
  const std::int32_t wide = v;
  v = static_cast<std::int16_t>(wide - ((wide * k) >> 8));
  return v;  // sign-extended
}

inline std::uint32_t Pixel(std::uint8_t* const* rows, std::int32_t x, std::int32_t y) {
  std::uint32_t p;
  std::memcpy(&p, rows[y] + 4 * static_cast<std::ptrdiff_t>(x), 4);
  return p;
}
inline void SetPixel(std::uint8_t* row, std::int32_t x, std::uint32_t p) {
  std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &p, 4);
}

// One generation and render at texture t (1 = pixel, 2 = block).
inline void Step(TRippleSurface& s, int t) {
  // The size the height maps were made for (a non-positive side empties
  // both).
  const bool empty = s.Width <= 0 || s.Height <= 0;
  const std::int32_t W = empty ? 0 : s.Width;
  const std::int32_t H = empty ? 0 : s.Height;
  const std::int32_t GW = W / t;
  const std::int32_t GH = H / t;

  // Background row table, from rows 0 and 1.
  if (H >= 1) {
    std::uint8_t* row0 = s.FBackBitmap->scanLine(0);
    const std::ptrdiff_t stride = H >= 2 ? s.FBackBitmap->scanLine(1) - row0 : 0;
    s.FBackRows[0] = row0;
    for (std::int32_t i = 1; i < H; ++i) s.FBackRows[i] = s.FBackRows[i - 1] + stride;
  }
  std::uint8_t* frameRow0 = H >= 1 ? s.FFrameBitmap->scanLine(0) : nullptr;
  const std::ptrdiff_t frameStride = H >= 2 ? s.FFrameBitmap->scanLine(1) - frameRow0 : 0;
  auto frameRow = [&](std::int32_t y) { return frameRow0 + y * frameStride; };

  for (std::int32_t y = 0; y < GH; ++y) {
    const std::int32_t* up = s.FCurRows[y == 0 ? 0 : y - 1];
    const std::int32_t* mid = s.FCurRows[y];
    const std::int32_t* down = s.FCurRows[y == GH - 1 ? GH - 1 : y + 1];
    std::int32_t* nw = s.FPrevRows[y];
    auto clampX = [&](std::int32_t i) { return std::clamp(i, 0, GW - 1); };

    for (std::int32_t x = 0; x < GW; ++x) {
      // Wave update.
      const std::int32_t left = x == 0 ? 0 : x - 1;
      const std::int32_t right = x == GW - 1 ? GW - 1 : x + 1;
      nw[x] = NextHeight(up[x], mid[left], mid[right], down[x], nw[x], s.FDropDuration);

      // Refraction offsets, from the current generation.
      std::int32_t dx;
      if (x == 0)
        dx = wrapSub(mid[0], mid[clampX(1)]);
      else if (x == GW - 1)
        dx = wrapSub(mid[clampX(x - 2)], mid[x - 1]);
      else
        dx = wrapSub(mid[x - 1], mid[x + 1]);
      std::int32_t dy = wrapSub(up[x], down[x]);

      // Bounds are tested in 64 bits: x + dx is the true sum.
      auto inside = [&](std::int32_t dxx, std::int32_t dyy) {
        const std::int64_t sx = std::int64_t(x) + dxx;
        const std::int64_t sy = std::int64_t(y) + dyy;
        return sx >= 0 && sx < GW && sy >= 0 && sy < GH;
      };

      if (t == 1) {
        const std::uint32_t p = inside(dx, dy) ? Pixel(s.FBackRows.data(), x + dx, y + dy)
                                               : Pixel(s.FBackRows.data(), x, y);
        SetPixel(frameRow(y), x, p);
      } else {
        if (wrapAdd(dx, dy) != 0) {
          dx = dx / 2;
          dy = dy / 2;
        }
        std::int32_t c = 2 * x, r = 2 * y;
        if (inside(dx, dy)) {
          c = 2 * x + dx;
          r = 2 * y + dy;
        }
        for (std::int32_t j = 0; j < 2; ++j)
          for (std::int32_t i = 0; i < 2; ++i)
            SetPixel(frameRow(2 * y + j), 2 * x + i, Pixel(s.FBackRows.data(), c + i, r + j));
      }
    }
  }

  std::swap(s.FHeightA, s.FHeightB);
  std::swap(s.FCurRows, s.FPrevRows);
  if (s.TargetDC)
    ws::bitBlt(s.TargetDC, 0, 0, s.TargetRect.right, s.TargetRect.bottom, s.FFrameBitmap->dc(), 0,
               0);
}

inline void StepPixels(TRippleSurface& s) { Step(s, 1); }
inline void StepBlocks(TRippleSurface& s) { Step(s, 2); }

}  // namespace ripple_reference
