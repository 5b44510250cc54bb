// --fps: frames per second and CPU per presented frame, reported once a
// second and summed up at the end of the run. The CPU is the whole
// process's (every thread, user and system), so a frame pays for the rain,
// the sailer and the window system's share as well as for its own step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TFrameMeter {
 public:
  // Both clocks count microseconds from any fixed point.
  using Clock = std::function<std::uint64_t()>;
  using Sink = std::function<void(const std::string& line)>;

  TFrameMeter(Clock wall, Clock cpu, Sink out);

  // Around one render tick: its step and the put of the frame.
  void FrameStarted();
  void FramePresented();
  // The summary line (once; later calls do nothing).
  void Finish();

 private:
  struct Span {
    std::uint64_t wall = 0, cpu = 0;
    std::int64_t frames = 0;
    std::uint64_t renderSum = 0;
  };
  std::string describe(const Span& from, const Span& to, std::uint64_t longest) const;

  Clock wall_, cpu_;
  Sink out_;
  bool started_ = false;  // the first frame is the zero of every figure
  bool finished_ = false;
  std::uint64_t tickStart_ = 0;
  Span first_, lastReport_, now_;
  std::uint64_t secondLongest_ = 0, runLongest_ = 0;
  std::uint64_t firstRender_ = 0;  // the first frame's step and put
};
