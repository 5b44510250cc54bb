// --fps: the once-a-second lines and the summary, on clocks the test moves.
#include "effect/frame_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct MeteredRun {
  std::uint64_t wall = 0, cpu = 700000;  // the CPU clock's zero is anywhere
  std::uint64_t next = 5000000;          // when the next frame is presented
  std::vector<std::string> lines;
  TFrameMeter meter{[this] { return wall; }, [this] { return cpu; },
                    [this](const std::string& line) { lines.push_back(line); }};

  // n frames presented every `everyUs`, each taking `renderUs` from the
  // start of its tick and `cpuUs` of CPU in all (between ticks included).
  void frames(int n, std::uint64_t everyUs, std::uint64_t renderUs, std::uint64_t cpuUs) {
    for (int i = 0; i < n; ++i) {
      wall = next - renderUs;
      meter.FrameStarted();
      wall = next;
      cpu += cpuUs;
      meter.FramePresented();
      next += everyUs;
    }
  }
};

TEST(FrameMeter, ReportsEverySecondFromTheFirstFrameOn) {
  MeteredRun r;
  // The first frame starts the count: its set-up cost is not measured
  // (its wall time is told in the summary).
  r.frames(1, 50000, 7000, 900000);
  r.frames(19, 50000, 3000, 4000);
  EXPECT_TRUE(r.lines.empty());  // 0.95 s
  r.frames(1, 100000, 3000, 4000);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            "rainpond: 20.0 frames/s, 4.00 ms CPU per frame, a frame takes 3.00 ms (longest "
            "3.00 ms)");
  // A slower second: its own figures, not the run's so far.
  r.frames(9, 100000, 9000, 12000);
  r.frames(1, 50000, 9000, 12000);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[1],
            "rainpond: 10.0 frames/s, 12.00 ms CPU per frame, a frame takes 9.00 ms (longest "
            "9.00 ms)");
  r.frames(20, 50000, 3000, 4000);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_NE(r.lines[2].find("(longest 3.00 ms)"), std::string::npos) << r.lines[2];

  r.meter.Finish();
  r.meter.Finish();  // once only
  ASSERT_EQ(r.lines.size(), 4u);
  // 50 frames in 3 s: 40 at 4 ms and 10 at 12 ms of CPU.
  EXPECT_EQ(r.lines[3],
            "rainpond: 50 frames in 3.0 s: 16.7 frames/s, 5.60 ms CPU per frame, a frame takes "
            "4.20 ms (longest 9.00 ms), the first frame 7.00 ms");
  r.frames(30, 50000, 3000, 4000);  // nothing after the end
  EXPECT_EQ(r.lines.size(), 4u);
}

TEST(FrameMeter, ARunTooShortToMeasureSaysSo) {
  for (int n : {0, 1}) {
    MeteredRun r;
    r.frames(n, 50000, 3000, 4000);
    r.meter.Finish();
    ASSERT_EQ(r.lines.size(), 1u) << n;
    EXPECT_EQ(r.lines[0], "rainpond: too few frames to measure") << n;
  }
}

}  // namespace
