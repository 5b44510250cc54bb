// Decoded pictures, the picture formats by extension, and the picture holder
// that loads and stretches them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/ws.h"

namespace plat {

// A decoded picture: 32-bit pixels B,G,R,X, top-down, stride = width.
// A decoder that scales down while decoding (or renders a drawing larger)
// reports the picture's own size in sourceWidth x sourceHeight; 0 there
// means the same as width x height. A decoder leaves the pixels as the file
// stores them and names in `orientation` how they are to be turned (the
// EXIF values: 1 as stored, 2 mirrored, 3 turned half round, 4 flipped, 5
// transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a
// quarter anticlockwise); the picture holder turns them upright, sizes
// included, before anything else sees them.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;
  std::int32_t sourceWidth = 0;
  std::int32_t sourceHeight = 0;
  std::int32_t orientation = 1;
};

// Decoder entry point for one file format. `name` is for error texts; the
// target size (0 when unknown) lets a decoder scale down while decoding, as
// long as the result, once turned upright, stays at least as large as the
// target.
using DecodeFn = Image (*)(std::span<const std::uint8_t> data, const std::string& name,
                           std::int32_t targetW, std::int32_t targetH);

// Registers a format by lower-case extension without the dot ("jpg").
void registerPictureFormat(const std::string& ext, DecodeFn fn);
DecodeFn findPictureFormat(const std::string& ext);  // case-insensitive
std::vector<std::string> pictureExtensions();

// Limits every decoder enforces before allocating.
inline constexpr std::int32_t kMaxPictureSide = 32768;
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;
inline constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{256} << 20;
// Memory one decode may take besides the file's bytes: the decoded pixels
// plus the decoder's picture-sized buffers (row-sized ones are not counted).
// A picture that would need more is refused. (Tests and fuzz targets may
// lower it for their thread: plat::codec::DecodeBudgetScope.)
inline constexpr std::int64_t kMaxDecodeBytes = std::int64_t{256} << 20;

// Why `path` cannot be a picture file, found without reading it: its name
// is not valid text, there is no such file, or it is not a regular file.
// Empty when it may be one. The texts are those of loadFromFile.
std::string pictureFileProblem(const std::string& path);

// Picture holder: loads a file by its extension among the registered
// formats, reports its size and draws it stretched into a rectangle.
class Picture {
 public:
  // Throws PictureError naming the file and the reason.
  void loadFromFile(const std::string& path, std::int32_t targetW = 0, std::int32_t targetH = 0);
  void loadFromMemory(std::span<const std::uint8_t> data, const std::string& ext,
                      const std::string& name, std::int32_t targetW = 0, std::int32_t targetH = 0);
  void assign(Image image) { image_ = std::move(image); }
  void clear() { image_ = Image{}; }
  bool empty() const { return image_.width == 0 || image_.height == 0; }
  std::int32_t width() const { return image_.width; }
  std::int32_t height() const { return image_.height; }
  // The picture's own size, which the fit on the screen goes by; the decoded
  // pixels (width() x height()) may be fewer, or more for a drawing.
  std::int32_t sourceWidth() const {
    return image_.sourceWidth > 0 ? image_.sourceWidth : image_.width;
  }
  std::int32_t sourceHeight() const {
    return image_.sourceHeight > 0 ? image_.sourceHeight : image_.height;
  }
  const Image& image() const { return image_; }
  // Stretches the picture over r of dst (clipped to dst): area averaging
  // when shrinking, bilinear when enlarging.
  void stretchDraw(ws::Bitmap& dst, const ws::Rect& r) const;
  void stretchDraw(const ws::PixelSurface& dst, const ws::Rect& r) const;

 private:
  Image image_;
};

}  // namespace plat
