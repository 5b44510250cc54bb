// The installed backend, the standard message loop and memory pixel copies.
#include "platform/ws.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ws {

namespace {
WindowSystem* g_backend = nullptr;
}

// Keeps only the pointer and never deletes it, so the backend must outlive its use here. Passing
// null makes installed() false and backend() throw.
void install(WindowSystem* backend) { g_backend = backend; }

WindowSystem& backend() {
  if (g_backend == nullptr) throw std::logic_error("no window system installed");
  return *g_backend;
}

bool installed() { return g_backend != nullptr; }

int runMessageLoop() {
  Msg msg;
  // The loop ends when getMessage returns false; the wParam then held in msg becomes the result.
  while (getMessage(msg)) {
    translateMessage(msg);
    dispatchMessage(msg);
  }
  return static_cast<int>(msg.wParam);
}

PixelSurface Bitmap::surface() {
  PixelSurface s;
  const std::int32_t w = width();
  const std::int32_t h = height();
  if (w <= 0 || h <= 0) return s;
  s.width = w;
  s.height = h;
  s.bpp = bpp();
  s.bits = scanLine(0);
  if (h > 1) {
    // Measured from two row addresses, so the pitch comes out negative when rows are stored
    // bottom-up.
    s.pitch = scanLine(1) - scanLine(0);
  } else {
    // A single row has no neighbour to measure, so its byte length is rounded up to a multiple of
    // 4: 5 pixels at 24 bits give 15, hence 16.
    s.pitch = (static_cast<std::ptrdiff_t>(w) * (s.bpp / 8) + 3) & ~std::ptrdiff_t{3};
  }
  return s;
}

bool clipCopy(std::int32_t dstW, std::int32_t dstH, std::int32_t srcW, std::int32_t srcH,
              std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t sx,
              std::int32_t sy, ClippedCopy& out) {
  // 64-bit working values keep the negations and sums below from overflowing on extreme 32-bit
  // arguments.
  std::int64_t dx = x, dy = y, cx = sx, cy = sy, cw = w, ch = h;
  // Cutting the destination's left edge moves the source start equally: x = -3, w = 10, sx = 2
  // becomes dx = 0, cw = 7, cx = 5.
  if (dx < 0) {
    cx -= dx;
    cw += dx;
    dx = 0;
  }
  if (dy < 0) {
    cy -= dy;
    ch += dy;
    dy = 0;
  }
  // The same cut for the source. It can only raise dx, so the destination start stays
  // non-negative.
  if (cx < 0) {
    dx -= cx;
    cw += cx;
    cx = 0;
  }
  if (cy < 0) {
    dy -= cy;
    ch += cy;
    cy = 0;
  }
  cw = std::min({cw, std::int64_t{dstW} - dx, std::int64_t{srcW} - cx});
  ch = std::min({ch, std::int64_t{dstH} - dy, std::int64_t{srcH} - cy});
  // On an empty overlap out is left untouched, so callers must test the result first.
  if (cw <= 0 || ch <= 0) return false;
  // Everything now lies inside both surfaces, so it fits in 32 bits.
  out = {static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy),
         static_cast<std::int32_t>(cw), static_cast<std::int32_t>(ch),
         static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
  return true;
}

void copyPixels(const PixelSurface& dst, std::int32_t x, std::int32_t y, std::int32_t w,
                std::int32_t h, const PixelSurface& src, std::int32_t sx, std::int32_t sy) {
  if (dst.bits == nullptr || src.bits == nullptr) return;
  // Other depths are silently ignored, leaving dst unchanged.
  if ((dst.bpp != 24 && dst.bpp != 32) || (src.bpp != 24 && src.bpp != 32)) return;
  ClippedCopy c;
  if (!clipCopy(dst.width, dst.height, src.width, src.height, x, y, w, h, sx, sy, c)) return;
  const std::int64_t dx = c.x, dy = c.y, cx = c.sx, cy = c.sy, cw = c.w, ch = c.h;

  const int db = dst.bpp / 8;
  const int sb = src.bpp / 8;
  const auto rows = static_cast<std::int32_t>(ch);
  const auto cols = static_cast<std::size_t>(cw);
  auto dstRow = [&](std::int32_t r) {
    return dst.row(static_cast<std::int32_t>(dy) + r) + dx * db;
  };
  auto srcRow = [&](std::int32_t r) {
    return src.row(static_cast<std::int32_t>(cy) + r) + cx * sb;
  };
  // Within one buffer, copy rows in the order that never reads a row
  // already overwritten.
  const bool backwards = rows > 1 && dstRow(0) > srcRow(0);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t r = backwards ? rows - 1 - i : i;
    std::uint8_t* d = dstRow(r);
    const std::uint8_t* s = srcRow(r);
    if (db == sb) {
      // memmove, because a sideways shift within one bitmap makes the two spans of a row overlap.
      std::memmove(d, s, cols * static_cast<std::size_t>(db));
    } else if (db == 4) {
      for (std::size_t c = 0; c < cols; ++c, d += 4, s += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // 24-bit sources have no fourth byte, so it is written as zero.
        d[3] = 0;
      }
    } else {
      // Going from 32 to 24 bits drops each source pixel's fourth byte.
      for (std::size_t c = 0; c < cols; ++c, d += 3, s += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
}

}  // namespace ws
