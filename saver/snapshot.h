// rainpond --snapshot FILE.png [--frames N] [--size WxH | --layout MONITORS]
// Runs the real effect on the null backend (current settings, virtual
// clock) for N render ticks and writes the last frame as a PNG.
//
// The arguments and the run itself are shared with --record (saver/record.h),
// which keeps every frame instead of the last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ws.h"
#include "settings/RunOverrides.h"

// `args` are the arguments after the program name, starting with
// "--snapshot"; `run` the command line's effect options. Returns the
// process exit code (0, or 1 with a message on stderr for bad arguments or
// a file that cannot be written).
int RunSnapshot(const std::vector<std::string>& args, const TRunOverrides& run = {});

namespace offscreen {

// What differs between the options that run the effect without a display.
struct Kind {
  const char* option;    // "--snapshot"
  const char* fileKind;  // "PNG", for the message about a missing name
  const char* fileHint;  // "FILE.png"
  const char* usage;     // the usage line, without "usage: "
  std::int32_t defaultFrames;
  std::int32_t maxFrames;
  std::int32_t maxSide;  // the file format's largest width or height
};

struct Options {
  std::string file;
  std::int32_t frames = 0;
  std::int32_t width = 800;
  std::int32_t height = 600;
  // --layout: the monitors of the in-memory screen, which then spans them
  // (width x height); none: one monitor of width x height.
  std::vector<ws::Monitor> monitors;
  // The effect's options of the command line, over the stored settings.
  TRunOverrides run;
};

// Reads `OPTION FILE [--frames N] [--size WxH | --layout MONITORS]`. On a bad argument writes the
// message naming it and the usage to stderr and returns nothing.
std::optional<Options> parseArguments(const std::vector<std::string>& args, const Kind& kind);

// Where the frames go while the effect runs.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // A frame has reached the window, `ms` virtual milliseconds after the
  // first one did.
  virtual void frame(const ws::PixelSurface& window, std::uint64_t ms) = 0;
  // The run is over; `ms` is when the frame on show stops showing (one
  // render interval after the last one arrived).
  virtual void end(const ws::PixelSurface& window, std::uint64_t ms) = 0;
};

// Runs the effect with the current settings (and o.run) on an in-memory screen under the
// virtual clock until `o.frames` frames have reached the window. Throws
// plat::Error (or what the sink throws) when something fails.
void runEffect(const Options& o, FrameSink& sink);

// The monitors of `--layout`: WxH+X+Y, comma-separated, the primary one
// marked with a trailing "*" (else the first). Each side 1 to maxSide,
// X and Y 0 to maxSide, the span at most maxSide a side and maxPixels in
// all. Nothing, and `why` filled, for text that is not one.
std::optional<std::vector<ws::Monitor>> ParseLayout(const std::string& text, std::int32_t maxSide,
                                                    std::int64_t maxPixels, std::string& why);

}  // namespace offscreen
