// Writing the effect's pictures to files: a PNG of one frame, an animated
// WebP of many.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ws.h"

namespace plat {
// Writes a 24 or 32 bpp surface as an 8-bit RGB PNG file. Throws plat::Error
// naming the file and the reason; a file that could not be written whole is
// removed.
void writePng(const std::string& path, const ws::PixelSurface& surface);
// An animated WebP file written frame by frame (lossy, high quality, looping
// for ever). The file appears only when finish() succeeds: until then the
// frames go to a scratch file beside it, which is removed on failure or when
// the writer is dropped unfinished. Every failure throws plat::Error naming
// the file. Where the platform has no WebP encoder the constructor throws.
class WebpAnimationWriter {
 public:
  // Checks that the file can be made before any frame is rendered.
  WebpAnimationWriter(const std::string& path, std::int32_t width, std::int32_t height);
  ~WebpAnimationWriter();
  WebpAnimationWriter(const WebpAnimationWriter&) = delete;
  WebpAnimationWriter& operator=(const WebpAnimationWriter&) = delete;
  // A 24 or 32 bpp surface of the writer's size, shown from `ms`
  // milliseconds after the start until the next frame's time.
  void addFrame(const ws::PixelSurface& surface, std::uint64_t ms);
  // The last frame shows until `endMs`.
  void finish(std::uint64_t endMs);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace plat
