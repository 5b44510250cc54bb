// Writing a memory surface as a PNG file (libpng's simplified interface).
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/picture_writers.h"
#include "platform/ws.h"

namespace plat {

void writePng(const std::string& path, const ws::PixelSurface& surface) {
  if (surface.bits == nullptr || surface.width <= 0 || surface.height <= 0 ||
      (surface.bpp != 24 && surface.bpp != 32))
    throw Error("cannot write " + path + ": there is no picture to write");

  // Rows of B,G,R(,X) to packed R,G,B.
  const std::size_t w = static_cast<std::size_t>(surface.width);
  const std::size_t h = static_cast<std::size_t>(surface.height);
  const std::size_t step = surface.bpp == 32 ? 4 : 3;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = surface.row(static_cast<std::int32_t>(y));
    std::uint8_t* dst = rgb.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x, src += step, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw Error("cannot write " + path + ": " + std::strerror(errno));

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  const bool written = png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr) != 0;
  std::string why = written ? std::string() : std::string(image.message);
  png_image_free(&image);
  errno = 0;
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  if (!flushed && why.empty()) why = errno ? std::strerror(errno) : "write error";
  const bool closed = std::fclose(file) == 0;
  if (!closed && why.empty()) why = std::strerror(errno);
  if (!written || !flushed || !closed) {
    std::remove(path.c_str());
    throw Error("cannot write " + path + ": " + why);
  }
}

}  // namespace plat
