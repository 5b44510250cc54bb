// Animated WebP files need libwebp, which the Windows build does not carry:
// recording is a Linux feature, and asking for it here says so (after the
// target is checked like any output's, so a folder is named as such).
#include "platform/errors.h"
#include "platform/picture_writers.h"
#include "platform/short_path.h"
#include "platform/win32/replace_file.h"
#include "platform/ws.h"

namespace plat {

struct WebpAnimationWriter::State {};

WebpAnimationWriter::WebpAnimationWriter(const std::string& path, std::int32_t, std::int32_t) {
  win32plat::ReplacingFile file(path);  // removed again at once
  throw Error("cannot write " + shortPath(path) +
              ": recording an animation is not available on Windows (the Linux program "
              "can record one)");
}

WebpAnimationWriter::~WebpAnimationWriter() = default;

void WebpAnimationWriter::addFrame(const ws::PixelSurface&, std::uint64_t) {}

void WebpAnimationWriter::finish(std::uint64_t) {}

std::string WebpAnimationWriter::scratchPath() const { return {}; }

}  // namespace plat
