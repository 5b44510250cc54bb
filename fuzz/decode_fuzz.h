// Shared body of the picture decoder fuzz targets: arbitrary bytes give
// either a clear PictureError or a picture within the limits, which then
// stretches into a small surface. Decodes run on a 1 MiB budget: a small
// file that claims a huge picture is refused as in the program, without
// allocating, clearing and converting megapixels on every run (the
// instrumented pixel loops cost a fuzzer about a microsecond a pixel).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/errors.h"
#include "platform/pictures.h"
#include "platform/ws.h"

inline void fuzzDecode(plat::DecodeFn fn, const std::uint8_t* data, std::size_t size,
                       const std::string& name) {
  // Odd sizes also ask for a small target, which lets decoders scale down.
  const std::int32_t target = (size & 1) ? 24 : 0;
  const plat::codec::DecodeBudgetScope budget(std::int64_t{1} << 20);
  plat::Image img;
  try {
    img = fn(std::span(data, size), name, target, target);
  } catch (const plat::PictureError&) {
    return;
  }
  const bool ok = img.width >= 1 && img.height >= 1 && img.width <= plat::kMaxPictureSide &&
                  img.height <= plat::kMaxPictureSide &&
                  std::int64_t{img.width} * img.height <= plat::kMaxPicturePixels &&
                  img.pixels.size() == static_cast<std::size_t>(img.width) * img.height;
  if (!ok) __builtin_trap();
  plat::codec::turnUpright(img);
  plat::Picture pic;
  pic.assign(std::move(img));
  std::vector<std::uint8_t> buf(17 * 3 * 9);
  pic.stretchDraw(ws::PixelSurface{buf.data(), 17 * 3, 17, 9, 24}, ws::Rect{-3, 2, 15, 30});
}
