// Writing the effect's pictures to files: a PNG of one frame, an animated
// WebP of many.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ws.h"

namespace plat {
// Program outputs (--snapshot's picture, --record's animation) are written
// whole or not at all. What stands at the path is looked at when the writer
// is made, before any frame is drawn: a missing file or a regular one is
// written to a scratch file beside it and renamed into place when complete
// (a replaced file keeps its permissions); a symbolic link is followed and
// stays; anything else (a folder, a device, a FIFO...) is refused with
// "<path>: not a regular file" and nothing is created. On failure only the
// scratch file is removed, never the file that was there. Every failure
// throws plat::Error naming the file.
//
// A PNG file (8-bit RGB) of one 24 or 32 bpp surface.
class PngFileWriter {
 public:
  explicit PngFileWriter(const std::string& path);
  ~PngFileWriter();
  PngFileWriter(const PngFileWriter&) = delete;
  PngFileWriter& operator=(const PngFileWriter&) = delete;
  // Writes the picture and puts the file in place; once only.
  void write(const ws::PixelSurface& surface);
  // The scratch file while one exists, else empty.
  std::string scratchPath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// PngFileWriter(path).write(surface).
void writePng(const std::string& path, const ws::PixelSurface& surface);
// An animated WebP file written frame by frame (lossy, high quality, looping
// for ever), each frame encoded and written as it comes. Where the platform
// has no WebP encoder the constructor throws.
class WebpAnimationWriter {
 public:
  WebpAnimationWriter(const std::string& path, std::int32_t width, std::int32_t height);
  ~WebpAnimationWriter();
  WebpAnimationWriter(const WebpAnimationWriter&) = delete;
  WebpAnimationWriter& operator=(const WebpAnimationWriter&) = delete;
  // A 24 or 32 bpp surface of the writer's size, shown from `ms`
  // milliseconds after the start until the next frame's time.
  void addFrame(const ws::PixelSurface& surface, std::uint64_t ms);
  // The last frame shows until `endMs`; the file is put in place.
  void finish(std::uint64_t endMs);
  // The scratch file while one exists, else empty.
  std::string scratchPath() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace plat
