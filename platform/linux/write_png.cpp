// Writing a memory surface as a PNG file (libpng's simplified interface),
// through a scratch file renamed into place (platform/linux/replace_file.h).
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/replace_file.h"
#include "platform/picture_writers.h"
#include "platform/ws.h"

namespace plat {

struct PngFileWriter::State {
  std::string path;
  std::optional<linuxplat::ReplacingFile> file;
};

PngFileWriter::PngFileWriter(const std::string& path) : state_(std::make_unique<State>()) {
  state_->path = path;
  try {
    state_->file.emplace(path, 0666);
  } catch (const linuxplat::ReplaceError& e) {
    throw linuxplat::outputError(path, e);
  }
}

PngFileWriter::~PngFileWriter() = default;

std::string PngFileWriter::scratchPath() const {
  return state_->file ? state_->file->scratchPath() : std::string();
}

void PngFileWriter::write(const ws::PixelSurface& surface) {
  State& s = *state_;
  if (!s.file || s.file->fd() < 0) throw linuxplat::outputError(s.path, "it is already written");
  if (surface.bits == nullptr || surface.width <= 0 || surface.height <= 0 ||
      (surface.bpp != 24 && surface.bpp != 32))
    throw linuxplat::outputError(s.path, "there is no picture to write");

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

  // A stream of its own on a copy of the descriptor; the scratch file's own
  // descriptor stays for the flush to disk and the rename.
  const int fd = ::dup(s.file->fd());
  std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (stream == nullptr) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    s.file->abandon();
    throw linuxplat::outputError(s.path, std::strerror(err));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  errno = 0;
  const bool written = png_image_write_to_stdio(&image, stream, 0, rgb.data(), 0, nullptr) != 0;
  // libpng says only "Write Error"; the system's reason is more use.
  std::string why = written ? std::string() : errno ? std::strerror(errno) : image.message;
  png_image_free(&image);
  errno = 0;
  const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
  if (!flushed && why.empty()) why = errno ? std::strerror(errno) : "write error";
  const bool closed = std::fclose(stream) == 0;
  if (!closed && why.empty()) why = std::strerror(errno);
  if (!written || !flushed || !closed) {
    s.file->abandon();
    throw linuxplat::outputError(s.path, why);
  }
  try {
    s.file->commit();
  } catch (const linuxplat::ReplaceError& e) {
    throw linuxplat::outputError(s.path, e);
  }
  s.file.reset();
}

void writePng(const std::string& path, const ws::PixelSurface& surface) {
  PngFileWriter(path).write(surface);
}

}  // namespace plat
