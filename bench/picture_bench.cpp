// The loader's costs: one cross-fade step at 1920 x 1080, and decoding a
// 24-megapixel JPEG and fitting it to 1920 x 1080, with the DCT scaled
// decode and with a full-size decode. All of it runs on the loader thread
// once per rotation interval (5 s by default).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/photo_jpeg.h"
#include "effect/ULoadPic.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/startup.h"
#include "platform/ws.h"

namespace {

constexpr std::int32_t kScreenW = 1920;
constexpr std::int32_t kScreenH = 1080;
constexpr std::int32_t kPhotoW = 6000;
constexpr std::int32_t kPhotoH = 4000;

// A photo-like 6000 x 4000 JPEG, made once.
const std::vector<std::uint8_t>& photoJpeg() {
  static const std::vector<std::uint8_t> bytes = bench::makePhotoJpeg(kPhotoW, kPhotoH);
  return bytes;
}

// One blend of the ten-step fade over a full-HD 24-bit display.
void BM_FadeBlendStep(benchmark::State& state) {
  auto display = nullplat::makeMemoryBitmap(kScreenW, kScreenH, 24);
  auto fresh = nullplat::makeMemoryBitmap(kScreenW, kScreenH, 24);
  for (std::int32_t y = 0; y < kScreenH; ++y)
    for (std::int32_t x = 0; x < kScreenW * 3; ++x) {
      display->scanLine(y)[x] = static_cast<std::uint8_t>(x + y);
      fresh->scanLine(y)[x] = static_cast<std::uint8_t>(x * 7 - y);
    }
  const ws::PixelSurface d = display->surface();
  const ws::PixelSurface f = fresh->surface();
  std::int32_t step = 1;
  for (auto _ : state) {
    BlendKeyed(d, f, 25 * step + 5);
    step = step % 10 + 1;
    benchmark::DoNotOptimize(d.bits);
  }
  state.SetItemsProcessed(state.iterations() * kScreenW * kScreenH);
}
BENCHMARK(BM_FadeBlendStep)->Unit(benchmark::kMillisecond);

// Decode the photo and fit it, proportions kept, into a full-HD 24-bit
// picture: what the loader does for one picture. Arg 1: tell the decoder
// the target (scaled decode); 0: decode at full size.
void BM_DecodeAndFit(benchmark::State& state) {
  plat::registerPictureDecoders();
  const auto& jpeg = photoJpeg();
  const bool scaled = state.range(0) != 0;
  auto target = nullplat::makeMemoryBitmap(kScreenW, kScreenH, 24);
  std::int32_t decodedW = 0;
  for (auto _ : state) {
    plat::Picture pic;
    pic.loadFromMemory(jpeg, "jpg", "photo.jpg", scaled ? kScreenW : 0, scaled ? kScreenH : 0);
    decodedW = pic.width();
    pic.stretchDraw(*target, ProportionalRect(pic.width(), pic.height(), kScreenW, kScreenH));
  }
  state.SetLabel((scaled ? "scaled decode, " : "full decode, ") + std::to_string(decodedW) +
                 " px wide; jpeg " + std::to_string(jpeg.size() / 1024) + " KiB");
}
BENCHMARK(BM_DecodeAndFit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the fitting: an already decoded picture of the given width (3:2)
// resampled to full HD.
void BM_FitDecoded(benchmark::State& state) {
  const auto w = static_cast<std::int32_t>(state.range(0));
  const std::int32_t h = w * 2 / 3;
  plat::Image img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
  plat::Picture pic;
  pic.assign(std::move(img));
  auto target = nullplat::makeMemoryBitmap(kScreenW, kScreenH, 24);
  const ws::Rect r = ProportionalRect(w, h, kScreenW, kScreenH);
  for (auto _ : state) {
    pic.stretchDraw(*target, r);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FitDecoded)->Arg(6000)->Arg(3000)->Arg(1280)->Unit(benchmark::kMillisecond);

}  // namespace
