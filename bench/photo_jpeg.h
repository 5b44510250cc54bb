// A photo-like JPEG for the picture benchmarks: smooth gradients with fine
// grain, so that the entropy decoder has real work. Made with libjpeg at
// quality 90.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

namespace bench {

inline std::vector<std::uint8_t> makePhotoJpeg(std::int32_t width, std::int32_t height) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  std::uint32_t seed = 1;
  while (c.next_scanline < c.image_height) {
    const auto y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>(seed >> 28);  // 0..15 of grain
      row[x * 3 + 0] = static_cast<std::uint8_t>((x * 255 / width + n) & 0xFF);
      row[x * 3 + 1] = static_cast<std::uint8_t>((y * 255 / height + n) & 0xFF);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) / 40 + n) & 0xFF);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> v(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return v;
}

}  // namespace bench
