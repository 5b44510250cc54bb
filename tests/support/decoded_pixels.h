// What the decoder tests share: where the fixture files are, and one pixel
// of a decoded picture as its red, green and blue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/pictures.h"

namespace test_pixels {

inline const std::filesystem::path kFixtures =
    std::filesystem::path(RP_SOURCE_DIR) / "tests" / "fixtures";

struct Rgb {
  int r, g, b;
};

inline Rgb pixelAt(const plat::Image& img, int x, int y) {
  const std::uint32_t p = img.pixels[static_cast<std::size_t>(y) * img.width + x];
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
          static_cast<int>(p & 0xFF)};
}

}  // namespace test_pixels
