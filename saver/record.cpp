// rainpond --record: the effect as --snapshot runs it, every frame written.
#include "saver/record.h"

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>

#include "platform/picture_writers.h"
#include "platform/process.h"
#include "platform/ws.h"
#include "saver/snapshot.h"

namespace {

// Three seconds at the block texture: long enough to see the drops spread and
// fade, short enough for a picture on a web page.
constexpr std::int32_t kDefaultFrames = 60;

constexpr offscreen::Kind kRecord{
    .option = "--record",
    .fileKind = "WebP",
    .fileHint = "FILE.webp",
    .usage = "rainpond --record FILE.webp [--frames N] [--size WxH | --layout MONITORS]",
    .defaultFrames = kDefaultFrames,
    // Five minutes at the block texture.
    .maxFrames = 6000,
    .maxSide = 16383,  // the largest WebP picture
};

class WebpSink : public offscreen::FrameSink {
 public:
  // A signal that stops the run removes the scratch file.
  explicit WebpSink(plat::WebpAnimationWriter& writer) : writer_(writer) {
    plat::setScratchFile(writer_.scratchPath());
  }
  ~WebpSink() override { plat::setScratchFile({}); }
  void frame(const ws::PixelSurface& window, std::uint64_t ms) override {
    writer_.addFrame(window, ms);
  }
  void end(const ws::PixelSurface&, std::uint64_t ms) override {
    writer_.finish(ms);
    plat::setScratchFile({});
  }

 private:
  plat::WebpAnimationWriter& writer_;
};

}  // namespace

int RunRecord(const std::vector<std::string>& args, const TRunOverrides& run) {
  plat::setOffScreenRun();
  std::optional<offscreen::Options> o = offscreen::parseArguments(args, kRecord);
  if (!o) return 1;
  o->run = run;
  try {
    // Made first: a file that cannot be written is reported before any frame
    // is drawn.
    plat::WebpAnimationWriter writer(o->file, o->width, o->height);
    WebpSink sink(writer);
    offscreen::runEffect(*o, sink);
  } catch (const std::exception& e) {
    std::cerr << "rainpond: " << e.what() << '\n';
    // A write the signal broke (SIGXFSZ's EFBIG) still ends by the signal.
    if (const int sig = plat::pendingTerminationSignal()) plat::endBySignal(sig);
    return 1;
  }
  return 0;
}
