/*
 * Turns two injected microsecond clocks into text lines of frame rate, CPU time and render time
 * per frame. FrameStarted notes when a tick begins and FramePresented closes it, adding to the
 * running totals in now_. The figures are differences between two snapshots of those totals: from
 * lastReport_ for the periodic line, from first_ for the summary in Finish. The first presented
 * frame only sets the snapshots.
 */
#include "effect/frame_meter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr std::uint64_t kReportEvery = 1000000;  // microseconds

std::string format(const char* fmt, double a, double b = 0, double c = 0, double d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, a, b, c, d);
  return text;
}

}  // namespace

TFrameMeter::TFrameMeter(Clock wall, Clock cpu, Sink out)
    : wall_(std::move(wall)), cpu_(std::move(cpu)), out_(std::move(out)) {}

void TFrameMeter::FrameStarted() { tickStart_ = wall_(); }

void TFrameMeter::FramePresented() {
  if (finished_) return;
  const std::uint64_t t = wall_();
  const std::uint64_t cpu = cpu_();
  if (!started_) {
    // Set-up and the first frame's work are not a steady frame's cost;
    // the first frame's wall time is told apart in the summary.
    started_ = true;
    // The times are unsigned: a clock that stepped back must give 0, not a huge wrapped value.
    firstRender_ = t >= tickStart_ ? t - tickStart_ : 0;
    now_ = Span{t, cpu, 0, 0};
    first_ = lastReport_ = now_;
    return;
  }
  const std::uint64_t render = t >= tickStart_ ? t - tickStart_ : 0;
  now_.wall = t;
  now_.cpu = cpu;
  ++now_.frames;
  now_.renderSum += render;
  secondLongest_ = std::max(secondLongest_, render);
  runLongest_ = std::max(runLongest_, render);
  if (t - lastReport_.wall >= kReportEvery) {
    out_("rainpond: " + describe(lastReport_, now_, secondLongest_));
    lastReport_ = now_;
    secondLongest_ = 0;
  }
}

void TFrameMeter::Finish() {
  if (finished_) return;
  finished_ = true;
  // The first frame is the zero point, so three presented frames give n = 2.
  const std::int64_t n = now_.frames - first_.frames;
  if (n <= 0) {
    out_("rainpond: too few frames to measure");
    return;
  }
  out_("rainpond: " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
       format(" in %.1f s: ", double(now_.wall - first_.wall) / 1e6) +
       describe(first_, now_, runLongest_) +
       format(", the first frame %.2f ms", double(firstRender_) / 1e3));
}

// Divides by the frame count, so the two spans must be at least one frame apart. 50 frames over
// 1,000,000 microseconds with 200,000 of CPU read 50.0 frames/s and 4.00 ms CPU per frame.
std::string TFrameMeter::describe(const Span& from, const Span& to, std::uint64_t longest) const {
  const double frames = double(to.frames - from.frames);
  const double seconds = double(to.wall - from.wall) / 1e6;
  const double cpuMs = double(to.cpu >= from.cpu ? to.cpu - from.cpu : 0) / 1e3;
  const double renderMs = double(to.renderSum - from.renderSum) / 1e3;
  return format("%.1f frames/s, %.2f ms CPU per frame, a frame takes %.2f ms (longest %.2f ms)",
                seconds > 0 ? frames / seconds : 0.0, cpuMs / frames, renderMs / frames,
                double(longest) / 1e3);
}
