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
using DecodeFunction = Image(std::span<const std::uint8_t> data, const std::string& name,
                             std::int32_t targetW, std::int32_t targetH);
using DecodeFn = DecodeFunction*;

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

// How a picture is fitted to the target it is decoded for.
enum class PictureFit : std::uint8_t {
  Stretch,       // over the whole target
  Proportional,  // its proportions kept, centred, the rest left as margins
  Inside,        // shrunk to fit inside with its proportions, never enlarged
};

// The rectangle of a width x height target that a pw x ph picture covers
// when its proportions are kept, centred, the rest left as margins. The
// margin is rounded to the nearest pixel (halves to even) before it is
// halved; the products are taken in 64 bits.
ws::Rect proportionalRect(std::int32_t pw, std::int32_t ph, std::int32_t width,
                          std::int32_t height);

// Ways a test makes the decoding child misbehave, to see the parent cope.
// The program never sets one; decoding in this process refuses them all.
enum class DecodeFault : std::uint8_t {
  None,
  Crash,      // dies of SIGSEGV
  Hang,       // never answers
  Allocate,   // takes memory until it is refused
  Exec,       // tries to start a program
  Open,       // tries to open a file, and says whether it could
  NoSandbox,  // decodes as where the system offers no sandbox
};

// Wall-clock time a decode may take before its child is ended.
inline constexpr std::uint32_t kDecodeDeadlineMs = 20000;

// One picture to decode, turn upright and fit.
struct PictureRequest {
  std::string path;
  // The target; 0 x 0 when there is none (the picture as decoded).
  std::int32_t width = 0;
  std::int32_t height = 0;
  PictureFit fit = PictureFit::Stretch;
  // The decode budget (never above the caller's own, see decodeBudget).
  std::int64_t budget = kMaxDecodeBytes;
  std::uint32_t deadlineMs = kDecodeDeadlineMs;
  DecodeFault fault = DecodeFault::None;
};

// Decodes request.path, turns it upright and fits it: the result is the
// part of the target the picture covers (the target itself when
// stretched), with the picture's own upright size as its source size, so
// that proportionalRect of that size places it pixel for pixel. A picture
// whose fitted area is empty comes back with no pixels. Goes through the
// platform's decoding service (services.h: a child process that is let do
// nothing but decode) where it has one, else decodes here. Throws
// PictureError naming the file, with its cause.
Image loadPicture(const PictureRequest& request);
// The same, always in this process: the service's own work, the stand-in
// where there is no service.
Image decodePictureHere(const PictureRequest& request);
// The bytes of a picture file decoded, turned and fitted as `request` asks
// (its path names the file in the texts, its extension the format).
Image decodeFitted(std::span<const std::uint8_t> data, const PictureRequest& request);
// A decoded, upright picture fitted as `request` asks.
Image fitPicture(Image picture, const PictureRequest& request);
// The extension of the file name part of a path, without the dot; empty
// when there is none.
std::string pictureExtension(const std::string& path);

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
