// How the Wayland backend lays outputs of different scales out in the
// saver's device pixels (platform/wayland/wl_native.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/wayland/wl_native.h"

namespace {

using wlplat::deviceLength;
using wlplat::deviceRects;

// Takes a width and a height, where ws::Rect keeps its right and bottom edges: rect(-640, 100,
// 640, 480) runs from -640 to 0 across and from 100 to 580 down.
ws::Rect rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return ws::Rect{x, y, x + w, y + h};
}

// The comparisons are strict because right and bottom lie just outside a rectangle: one ending at
// x 2560 and one starting there touch without overlapping.
bool overlap(const ws::Rect& a, const ws::Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(WaylandScale, DeviceLengthRoundsHalfAwayFromZero) {
  struct Case {
    std::int32_t logical;
    // The scale in 120ths, so 180 means 1.5: 1707 * 180 / 120 is 2560.5, which rounds up to 2561.
    std::uint32_t scale120;
    std::int32_t device;
  } const cases[] = {
      {1280, 120, 1280},
      {1280, 240, 2560},
      {1707, 180, 2561},  // 2560.5
      {853, 180, 1280},   // 1279.5
      {1280, 150, 1600},
      {1, 120, 1},
      {0, 240, 1},                   // never empty
      {1 << 14, 16 * 120, 1 << 15},  // as large as a buffer may be
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceLength(c.logical, c.scale120), c.device)
        << c.logical << " at " << c.scale120 << "/120";
  }
}

// The leftmost edge, -640, becomes 0 and moves each output 640 to the right. The topmost edge is
// already 0, so no output moves vertically.
TEST(WaylandScale, ScaleOneIsTheLogicalLayoutFromTheOrigin) {
  const std::vector<ws::Rect> logical = {rect(-640, 100, 640, 480), rect(0, 0, 1280, 720),
                                         rect(0, 720, 800, 600)};
  const std::vector<ws::Rect> device = deviceRects(logical, {120, 120, 120});
  ASSERT_EQ(device.size(), 3u);
  EXPECT_EQ(device[0], rect(0, 100, 640, 480));
  EXPECT_EQ(device[1], rect(640, 0, 1280, 720));
  EXPECT_EQ(device[2], rect(640, 720, 800, 600));
}

// An output's device position follows from the device size of its neighbour, not from its own
// scale: the right-hand output at logical x 1280 starts at 2560 once the one to its left has
// doubled in width.
TEST(WaylandScale, MixedScalesStayAdjacentWithoutOverlap) {
  struct Case {
    const char* what;
    std::vector<ws::Rect> logical;
    std::vector<std::uint32_t> scales;
    std::vector<ws::Rect> device;
  } const cases[] = {
      {"a scale-2 output left of a scale-1 one",
       {rect(0, 0, 1280, 720), rect(1280, 0, 1920, 1080)},
       {240, 120},
       {rect(0, 0, 2560, 1440), rect(2560, 0, 1920, 1080)}},
      {"a scale-1 output left of a scale-2 one",
       {rect(0, 0, 1920, 1080), rect(1920, 0, 1280, 720)},
       {120, 240},
       {rect(0, 0, 1920, 1080), rect(1920, 0, 2560, 1440)}},
      {"one above the other, the upper at 1.5",
       {rect(0, 0, 1707, 960), rect(0, 960, 1920, 1080)},
       {180, 120},
       {rect(0, 0, 2561, 1440), rect(0, 1440, 1920, 1080)}},
      {"a third output below the first only",
       {rect(0, 0, 1280, 720), rect(1280, 0, 1280, 720), rect(0, 720, 1280, 720)},
       {240, 120, 120},
       {rect(0, 0, 2560, 1440), rect(2560, 0, 1280, 720), rect(0, 1440, 1280, 720)}},
  };
  for (const Case& c : cases) {
    const std::vector<ws::Rect> device = deviceRects(c.logical, c.scales);
    // Stops the test on a wrong count, as the loop below indexes c.device by the positions of the
    // result.
    ASSERT_EQ(device.size(), c.device.size()) << c.what;
    for (std::size_t i = 0; i < device.size(); ++i) {
      EXPECT_EQ(device[i], c.device[i]) << c.what << ", output " << i;
      // With j below i, each pair of outputs is compared once.
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_FALSE(overlap(device[i], device[j])) << c.what << ", outputs " << j << ", " << i;
    }
  }
}

TEST(WaylandScale, NoOutputsNoRectangles) { EXPECT_TRUE(deviceRects({}, {}).empty()); }

}  // namespace
