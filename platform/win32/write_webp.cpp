// Animated WebP files need libwebp, which the Windows build does not carry:
// recording is a Linux feature, and asking for it here says so.
#include "platform/errors.h"
#include "platform/picture_writers.h"
#include "platform/ws.h"

namespace plat {

struct WebpAnimationWriter::State {};

WebpAnimationWriter::WebpAnimationWriter(const std::string& path, std::int32_t, std::int32_t) {
  throw Error("cannot write " + path +
              ": recording an animation is not available on Windows (the Linux program "
              "can record one)");
}

WebpAnimationWriter::~WebpAnimationWriter() = default;

void WebpAnimationWriter::addFrame(const ws::PixelSurface&, std::uint64_t) {}

void WebpAnimationWriter::finish(std::uint64_t) {}

}  // namespace plat
