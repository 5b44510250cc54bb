// Plain memory bitmaps: rows aligned to 4 bytes, top-down or bottom-up.
#include <limits>
#include <vector>

#include "platform/common/window_core.h"
#include "platform/errors.h"

namespace ws::core {

namespace {
// Each bitmap owns its pixels in one zero-filled vector, and scanLine maps a row number, counted
// from the top of the picture, to its place there whichever way up the rows are stored. The bitmap
// also carries its own device context, which keeps a reference back to it and answers memory()
// with the surface the bitmap has at that moment. resize replaces the storage, so pointers from
// scanLine taken before it no longer hold.
class MemoryBitmap;

class MemoryDC : public DC {
 public:
  explicit MemoryDC(MemoryBitmap& bitmap) : bitmap_(bitmap) {}
  bool memory(PixelSurface& out) const override;

 private:
  MemoryBitmap& bitmap_;
};

class MemoryBitmap : public Bitmap {
 public:
  MemoryBitmap(std::int32_t w, std::int32_t h, int bpp, bool bottomUp)
      : bpp_(bpp), bottomUp_(bottomUp), dc_(*this) {
    if (bpp != 24 && bpp != 32) throw plat::Error("bitmaps have 24 or 32 bits per pixel");
    resize(w, h);
  }
  std::int32_t width() const override { return width_; }
  std::int32_t height() const override { return height_; }
  int bpp() const override { return bpp_; }
  std::uint8_t* scanLine(std::int32_t y) override {
    // Bottom-up with a height of 10 keeps row 0 at stored row 9. y is not checked here and must
    // lie in [0, height).
    const std::int32_t row = bottomUp_ ? height_ - 1 - y : y;
    return pixels_.data() + static_cast<std::ptrdiff_t>(row) * stride_;
  }
  HDC dc() override { return &dc_; }
  void resize(std::int32_t w, std::int32_t h) override {
    if (w < 0 || h < 0) throw plat::Error("a bitmap cannot have a negative size");
    // Five pixels of 24 bits take 15 bytes and get a stride of 16.
    const std::ptrdiff_t stride =
        (static_cast<std::ptrdiff_t>(w) * (bpp_ / 8) + 3) & ~std::ptrdiff_t{3};
    // 2 GB is far beyond any screen; refuse rather than overflow.
    if (h != 0 && stride > std::numeric_limits<std::int32_t>::max() / h) {
      throw plat::Error("bitmap too large");
    }
    // Frees the old pixels before the new ones are allocated, so that the two never take memory
    // together.
    std::vector<std::uint8_t>().swap(pixels_);
    pixels_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0);
    width_ = w;
    height_ = h;
    stride_ = stride;
  }

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int bpp_;
  bool bottomUp_;
  std::ptrdiff_t stride_ = 0;
  std::vector<std::uint8_t> pixels_;
  MemoryDC dc_;
};

bool MemoryDC::memory(PixelSurface& out) const {
  out = bitmap_.surface();
  return true;
}
}  // namespace

std::unique_ptr<Bitmap> makeMemoryBitmap(std::int32_t w, std::int32_t h, int bpp, bool bottomUp) {
  return std::make_unique<MemoryBitmap>(w, h, bpp, bottomUp);
}

}  // namespace ws::core
