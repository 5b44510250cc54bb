// PNG decoding with libpng's simplified reader: palette, grey, 16-bit and
// interlaced files all arrive as 8-bit B,G,R,A. Transparency is composited
// over black, the colour the margins of a fitted picture have too.
#include <png.h>

#include "platform/common/picture_codec.h"
#include "platform/linux/decoders.h"

namespace linuxplat {
namespace {

struct ImageGuard {
  png_image* img;
  ~ImageGuard() { png_image_free(img); }
};

}  // namespace

plat::Image decodePng(std::span<const std::uint8_t> data, const std::string& name,
                      std::int32_t, std::int32_t) {
  plat::codec::checkFileSize(name, data.size());
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    plat::codec::fail(name, "not a PNG file");
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ImageGuard guard{&img};
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
    plat::codec::fail(name, std::string("cannot decode the PNG data (") + img.message + ")");
  }
  // Checked before the pixel buffer is allocated.
  plat::codec::checkDimensions(name, img.width, img.height);
  img.format = PNG_FORMAT_BGRA;
  // 16-bit files without colour-space chunks hold the same encoding as
  // 8-bit ones (libpng would otherwise take them for linear light).
  img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;

  plat::Image out;
  out.width = static_cast<std::int32_t>(img.width);
  out.height = static_cast<std::int32_t>(img.height);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    plat::codec::fail(name, std::string("cannot decode the PNG data (") + img.message + ")");
  }
  for (std::uint32_t& p : out.pixels) {
    const std::uint32_t a = p >> 24;
    if (a == 255) continue;
    const auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    p = mul(p & 0xFF) | (mul((p >> 8) & 0xFF) << 8) | (mul((p >> 16) & 0xFF) << 16);
  }
  return out;
}

}  // namespace linuxplat
