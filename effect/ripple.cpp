// The ripple surface: height maps, drops, and the two steps (pixel and
// block texture). The per-cell loops live in ripple_kernels.cpp.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "effect/ripple.h"
#include "effect/ripple_bands.h"
#include "effect/ripple_kernels.h"
#include "platform/random.h"

namespace {

using i32 = std::int32_t;
using u32 = std::uint32_t;

// A coordinate for a randomly placed drop: at least r+1 cells from the low
// edge and r cells from the high edge. The random number is always drawn;
// a grid too narrow to keep those margins takes the drop in its middle.
i32 randomCoordinate(i32 n, i32 r) {
  const std::int64_t room = std::int64_t(n) - 2 * std::int64_t(r) - 1;
  const i32 R = plat::random(32767);
  if (room <= 0) return n / 2;
  return i32(R % room + std::int64_t(r) + 1);
}

// Picture rows as the steps see them: row 0 and the distance to row 1.
// A one-row picture has no row 1 to ask for; its stride is never used.
struct Rows {
  std::uint8_t* row0;
  std::ptrdiff_t stride;
};
Rows pictureRows(ws::Bitmap& bmp, i32 height) {
  std::uint8_t* row0 = bmp.scanLine(0);
  return {row0, height >= 2 ? bmp.scanLine(1) - row0 : 0};
}

}  // namespace

void TRippleSurface::AllocateHeightMaps(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) width = height = 0;
  const std::size_t cells = std::size_t(width) * std::size_t(height);
  FHeightA.resize(cells);
  FHeightB.resize(cells);
  FCurRows.resize(std::size_t(height));
  FPrevRows.resize(std::size_t(height));
  // No background's rows yet: the first step makes them.
  FBackRows.assign(std::size_t(height), nullptr);
  ClearHeightMaps();
  if (height > 0) {
    FCurRows[0] = FHeightA.data();
    FPrevRows[0] = FHeightB.data();
    for (i32 i = 1; i < height; ++i) {
      FCurRows[i] = FCurRows[i - 1] + width;
      FPrevRows[i] = FPrevRows[i - 1] + width;
    }
  }
}

ws::PixelSurface TRippleSurface::FrameSurface() {
  const i32 w = std::max(Width, 0), h = std::max(Height, 0);
  if (FSharedFrame != nullptr) {
    // The pond's part of the ponds' one frame, which must hold all of it.
    ws::PixelSurface all = FSharedFrame->surface();
    if (all.bits == nullptr || all.bpp != 32 || FFrameOrigin.x < 0 || FFrameOrigin.y < 0 ||
        std::int64_t(FFrameOrigin.x) + w > all.width ||
        std::int64_t(FFrameOrigin.y) + h > all.height)
      return {};
    return {all.row(FFrameOrigin.y) + std::ptrdiff_t(FFrameOrigin.x) * 4, all.pitch, w, h, 32};
  }
  if (!FFrameBitmap || FFrameBitmap->bpp() != 32 || FFrameBitmap->width() < w ||
      FFrameBitmap->height() < h)
    return {};
  ws::PixelSurface own = FFrameBitmap->surface();
  own.width = w;
  own.height = h;
  return own;
}

void TRippleSurface::ShowBackground() {
  const ws::PixelSurface frame = FrameSurface();
  if (!FBackBitmap || frame.bits == nullptr) return;
  ws::copyPixels(frame, 0, 0, frame.width, frame.height, FBackBitmap->surface(), 0, 0);
}

void TRippleSurface::ClearHeightMaps() {
  std::fill(FHeightA.begin(), FHeightA.end(), 0);
  std::fill(FHeightB.begin(), FHeightB.end(), 0);
}

void TRippleSurface::Drop(std::int32_t x, std::int32_t y, std::int32_t radius,
                          std::int32_t strength) {
  const i32 t = TextureOf(FScale);
  const i32 gw = std::max(Width, 0) / t;
  const i32 gh = std::max(Height, 0) / t;
  if (gw <= 0 || gh <= 0 || FCurRows.size() < std::size_t(gh)) return;
  if (x < 0 || x > gw - 1) x = randomCoordinate(gw, radius);
  if (y < 0 || y > gh - 1) y = randomCoordinate(gh, radius);
  // The square x-r .. x+r, y-r .. y+r clipped to the grid, in 64 bits: an
  // extreme radius (or a random place drawn for one) must give an empty
  // square, not an overflow.
  using i64 = std::int64_t;
  const i64 r = radius;
  const i64 x0 = std::max<i64>(0, i64(x) - r);
  const i64 x1 = std::min<i64>(gw - 1, i64(x) + r);
  const i64 y0 = std::max<i64>(0, i64(y) - r);
  const i64 y1 = std::min<i64>(gh - 1, i64(y) + r);
  for (i64 j = y0; j <= y1; ++j) {
    i32* row = FCurRows[std::size_t(j)];
    for (i64 i = x0; i <= x1; ++i) row[i] = i32(u32(row[i]) + u32(strength));
  }
}

namespace {

// One generation and render at texture t (1 or 2).
void step(TRippleSurface& s, i32 t) {
  const i32 w = s.Width > 0 && s.Height > 0 ? s.Width : 0;
  const i32 h = w > 0 ? s.Height : 0;
  const std::size_t cells = std::size_t(w) * std::size_t(h);
  // The tables and buffers must be the ones AllocateHeightMaps made for
  // this size; anything else is a host that has not set the surface up.
  if (s.FHeightA.size() != cells || s.FHeightB.size() != cells ||
      s.FCurRows.size() != std::size_t(h) || s.FPrevRows.size() != std::size_t(h) ||
      s.FBackRows.size() != std::size_t(h) || !s.FBackBitmap)
    return;
  const ws::PixelSurface out = s.FrameSurface();
  if (out.bits == nullptr && h > 0) return;
  if (h > 0) {
    ws::Bitmap* b = s.FBackBitmap.get();
    if (b->bpp() != 32 || b->width() < w || b->height() < h) return;

    // The row table is made again only when the background's rows start
    // elsewhere or lie apart otherwise (another picture, or one made
    // again): it is always written whole, so its first two entries tell.
    const Rows back = pictureRows(*s.FBackBitmap, h);
    if (s.FBackRows[0] != back.row0 || (h >= 2 && s.FBackRows[1] != back.row0 + back.stride)) {
      s.FBackRows[0] = back.row0;
      for (i32 i = 1; i < h; ++i) s.FBackRows[i] = s.FBackRows[i - 1] + back.stride;
    }

    const Rows frame{out.bits, out.pitch};
    const ripple::Grid g{s.FCurRows.data(),
                         s.FPrevRows.data(),
                         s.FBackRows.data(),
                         back.stride,
                         frame.row0,
                         frame.stride,
                         w / t,
                         h / t,
                         ripple::DampingFor(s.FDropDuration)};
    if (g.gw > 0 && g.gh > 0) {
      const ripple::Kernels& k = ripple::activeKernels();
      const auto rows = t == 1 ? k.pixels : k.blocks;
      const int bands = ripple::bandsFor(g.gw, g.gh);
      if (bands == 1) {
        rows(g, 0, g.gh);
      } else {
        ripple::BandPool::instance().run(bands, [&](int i) {
          const i32 y0 = i32(std::int64_t(g.gh) * i / bands);
          const i32 y1 = i32(std::int64_t(g.gh) * (i + 1) / bands);
          rows(g, y0, y1);
        });
      }
    }
  }

  std::swap(s.FHeightA, s.FHeightB);
  std::swap(s.FCurRows, s.FPrevRows);

  // The pond's frame at its place in the target: its own frame, or its
  // part of the ponds' one.
  if (s.TargetDC && s.FSharedFrame)
    ws::bitBlt(s.TargetDC, s.TargetRect.left, s.TargetRect.top, s.TargetRect.width(),
               s.TargetRect.height(), s.FSharedFrame->dc(), s.FFrameOrigin.x, s.FFrameOrigin.y);
  else if (s.TargetDC && s.FFrameBitmap)
    ws::bitBlt(s.TargetDC, s.TargetRect.left, s.TargetRect.top, s.TargetRect.width(),
               s.TargetRect.height(), s.FFrameBitmap->dc(), 0, 0);
}

}  // namespace

void TRippleSurface::StepPixels() { step(*this, 1); }

void TRippleSurface::StepBlocks() { step(*this, 2); }
