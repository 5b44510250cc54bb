// Picture decoding and stretched drawing: the formats decode to the pixels
// they hold, hostile files give clear errors naming the file, and the
// resampler keeps flat areas exact, clips and handles every row layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/errors.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

using test_pixels::kFixtures;
using test_pixels::pixelAt;
using test_pixels::Rgb;

class Decoders : public ::testing::Test {
 protected:
  void SetUp() override { plat::registerPictureDecoders(); }
};

// ------------------------------------------------------------ good files

struct Expect {
  int x, y;
  Rgb rgb;
};

struct GoodCase {
  const char* file;
  int width, height;
  int tolerance;  // JPEG is lossy
  std::vector<Expect> pixels;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.file; }

class GoodFiles : public Decoders, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodFiles, DecodeToTheirPixels) {
  const GoodCase& c = GetParam();
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile((kFixtures / c.file).string()));
  ASSERT_EQ(pic.width(), c.width);
  ASSERT_EQ(pic.height(), c.height);
  for (const Expect& e : c.pixels) {
    const Rgb got = pixelAt(pic.image(), e.x, e.y);
    EXPECT_NEAR(got.r, e.rgb.r, c.tolerance) << c.file << " at " << e.x << "," << e.y;
    EXPECT_NEAR(got.g, e.rgb.g, c.tolerance) << c.file << " at " << e.x << "," << e.y;
    EXPECT_NEAR(got.b, e.rgb.b, c.tolerance) << c.file << " at " << e.x << "," << e.y;
  }
}

const std::vector<Expect> kQuadrants = {
    {2, 2, {255, 0, 0}}, {13, 2, {0, 255, 0}}, {2, 13, {0, 0, 255}}, {13, 13, {255, 255, 255}}};

std::vector<Expect> interlacedPixels() {
  std::vector<Expect> out;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) out.push_back({x, y, {(x * 50) % 256, (y * 50) % 256, 77}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GoodFiles,
    ::testing::Values(
        GoodCase{"jpeg_baseline.jpg", 16, 16, 8, kQuadrants},
        GoodCase{"jpeg_progressive.jpg", 16, 16, 8, kQuadrants},
        GoodCase{"jpeg_gray.jpg", 16, 16, 2, {{5, 5, {77, 77, 77}}}},
        GoodCase{"jpeg_cmyk.jpg", 16, 16, 3, {{5, 5, {255, 0, 0}}}},
        // Alpha is composited over black.
        GoodCase{
            "png_alpha.png",
            2,
            2,
            0,
            {{0, 0, {128, 0, 0}}, {1, 0, {0, 255, 0}}, {0, 1, {0, 0, 0}}, {1, 1, {64, 64, 64}}}},
        GoodCase{"png_palette.png", 2, 1, 0, {{0, 0, {10, 20, 30}}, {1, 0, {200, 150, 100}}}},
        // 40000 of 65535 is 155.6 of 255, in the file's own encoding.
        GoodCase{"png_gray16.png", 3, 3, 1, {{1, 1, {156, 156, 156}}}},
        GoodCase{"png_interlaced.png", 5, 5, 0, interlacedPixels()},
        GoodCase{"bmp_palette.bmp",
                 4,
                 2,
                 0,
                 {{0, 0, {10, 20, 30}},
                  {1, 0, {200, 150, 100}},
                  {2, 0, {0, 0, 101}},
                  {0, 1, {0, 0, 101}},
                  {3, 1, {10, 20, 30}}}},
        GoodCase{"ico_bmp.ico",
                 2,
                 2,
                 0,
                 {{0, 0, {200, 100, 50}},
                  {1, 0, {0, 0, 0}},
                  {0, 1, {255, 255, 255}},
                  {1, 1, {10, 20, 30}}}},
        // The largest picture of the icon is the one shown.
        GoodCase{"ico_png.ico", 3, 3, 0, {{1, 1, {9, 8, 7}}}},
        GoodCase{"gif_small.gif", 3, 2, 0, {{2, 1, {200, 100, 50}}}},
        GoodCase{"tiff_small.tif", 3, 2, 0, {{2, 1, {200, 100, 50}}}}),
    [](const ::testing::TestParamInfo<GoodCase>& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ------------------------------------------------------------ hostile files

struct BadCase {
  const char* file;
  const char* reason;  // part of the error text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file << " (" << c.reason << ")"; }

class BadFiles : public Decoders, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFiles, GiveAClearErrorAndKeepThePicture) {
  const BadCase& c = GetParam();
  plat::Picture pic;
  pic.loadFromFile((kFixtures / "png_palette.png").string());
  const std::string path = (kFixtures / c.file).string();
  try {
    pic.loadFromFile(path);
    FAIL() << c.file << " was accepted";
  } catch (const plat::PictureError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
  }
  // The holder still has what it had.
  EXPECT_EQ(pic.width(), 2);
  EXPECT_EQ(pic.height(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(
        BadCase{"png_huge.png", "100000 x 100000"}, BadCase{"png_truncated.png", "PNG"},
        BadCase{"jpeg_truncated.jpg", "Premature end"},
        BadCase{"jpeg_manyscans.jpg", "more than 100 scans"},
        BadCase{"jpeg_too_many_pixels.jpg", "10000 x 10000 pixels; more than 67108864"},
        BadCase{"bmp_huge.bmp", "100000 x 100000"}, BadCase{"bmp_truncated.bmp", "incomplete"},
        BadCase{"bmp_bad_palette.bmp", "palette"},
        BadCase{"bmp_offset_past_end.bmp", "past the end of the file"},
        BadCase{"bmp_header_too_big.bmp", "more than the file holds"},
        BadCase{"ico_past_end.ico", "past the end of the file"},
        BadCase{"no_such_file.png", "does not exist"},
        BadCase{"make_fixtures.py", "unsupported picture format"}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(Decoders, ExtensionsAreMatchedWithoutRegardToCase) {
  TempDir dir;
  const fs::path upper = dir.path / "PHOTO.JPG";
  fs::copy_file(kFixtures / "jpeg_baseline.jpg", upper);
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile(upper.string()));
  EXPECT_EQ(pic.width(), 16);
  EXPECT_EQ(plat::findPictureFormat("JpEg"), plat::findPictureFormat("jpg"));
  EXPECT_NE(plat::findPictureFormat("PNG"), nullptr);
  EXPECT_NE(plat::findPictureFormat(".Bmp"), nullptr);
}

// Phone and camera pictures stand as they were taken, through whichever
// decoder the platform has: orient_6 is stored on its side (64 x 32) and
// tagged "turn a quarter clockwise", orient_3 "turn half round".
TEST_F(Decoders, PicturesStandAsTheirOrientationSays) {
  struct Case {
    const char* file;
    int width, height;
    Rgb topLeft, bottomRight;
  };
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
  for (const Case& c :
       {Case{"orient_6.jpg", 32, 64, blue, green}, Case{"orient_6.tif", 32, 64, blue, green},
        Case{"orient_3.jpg", 64, 32, white, red}, Case{"orient_3.tif", 64, 32, white, red}}) {
    plat::Picture pic;
    ASSERT_NO_THROW(pic.loadFromFile((kFixtures / c.file).string())) << c.file;
    EXPECT_EQ(pic.width(), c.width) << c.file;
    EXPECT_EQ(pic.height(), c.height) << c.file;
    for (const auto& [x, y, want] :
         {std::tuple{4, 4, c.topLeft}, std::tuple{c.width - 5, c.height - 5, c.bottomRight}}) {
      const Rgb got = pixelAt(pic.image(), x, y);
      EXPECT_NEAR(got.r, want.r, 24) << c.file << " at " << x << "," << y;
      EXPECT_NEAR(got.g, want.g, 24) << c.file << " at " << x << "," << y;
      EXPECT_NEAR(got.b, want.b, 24) << c.file << " at " << x << "," << y;
    }
  }
}

// HEIC and AVIF decode where the system can (libheif on Linux, the
// system's extensions on Windows); where it cannot, the reason says so.
TEST_F(Decoders, HeifPicturesDecodeOrSayWhyNot) {
  for (const auto& [file, kind] :
       {std::pair{"heic_exif6.heic", "HEIC"}, std::pair{"avif_small.avif", "AVIF"}}) {
    plat::Picture pic;
    try {
      pic.loadFromFile((kFixtures / file).string());
      EXPECT_EQ(pic.width(), 64) << file;
      EXPECT_EQ(pic.height(), 32) << file;
    } catch (const plat::PictureError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string(": this Windows has no decoder for ") + kind +
                                      " pictures"));
    }
  }
}

// Blank rows counted without their pixels shrink exactly as black rows.
TEST(RowReducer, BlankRowsAverageAsBlackRows) {
  const std::vector<std::uint32_t> grey(10, 0x00C8C8C8u), black(10, 0);
  for (const auto& [tw, th] : {std::pair{3, 2}, std::pair{10, 7}, std::pair{0, 0}}) {
    plat::codec::RowReducer a(10, 7, tw, th), b(10, 7, tw, th);
    a.start();
    b.start();
    for (int y = 0; y < 7; ++y) a.addRow(y, (y == 2 || y == 5 ? grey : black).data());
    b.addBlankRows(-3, 5);  // rows 0 and 1; the part above the picture is ignored
    b.addRow(2, grey.data());
    b.addBlankRows(3, 2);
    b.addRow(5, grey.data());
    b.addBlankRows(6, 9);  // past the end: ignored
    EXPECT_EQ(a.finish().pixels, b.finish().pixels) << tw << "x" << th;
  }
}

TEST_F(Decoders, MetafilesAreRefusedAsUnsupported) {
  TempDir dir;
  for (const char* name : {"drawing.wmf", "drawing.EMF"}) {
    const fs::path p = dir.path / name;
    std::ofstream(p) << "\xD7\xCD\xC6\x9A not really";
    plat::Picture pic;
    try {
      pic.loadFromFile(p.string());
      FAIL() << name << " was accepted";
    } catch (const plat::PictureError& e) {
      EXPECT_THAT(e.what(), HasSubstr("unsupported picture format"));
      EXPECT_THAT(e.what(), HasSubstr(name));
    }
  }
}

TEST_F(Decoders, FilesOverTheSizeLimitAreNotRead) {
  TempDir dir;
  const fs::path p = dir.path / "huge.jpg";
  { std::ofstream(p) << "x"; }
  // Sparse: costs no disk space.
  fs::resize_file(p, static_cast<std::uintmax_t>(plat::kMaxPictureFileBytes) + 1);
  plat::Picture pic;
  try {
    pic.loadFromFile(p.string());
    FAIL() << "accepted";
  } catch (const plat::PictureError& e) {
    EXPECT_THAT(e.what(), HasSubstr("256 MiB"));
  }
}

// The decoder scales down by the DCT to the smallest size that still
// covers the target, never below it and never up.
struct ScaleCase {
  int targetW, targetH;
  int width, height;
};

class JpegScaling : public Decoders, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(JpegScaling, DecodesAtTheSmallestScaleCoveringTheTarget) {
  const ScaleCase& c = GetParam();
  plat::Picture pic;
  pic.loadFromFile((kFixtures / "jpeg_large.jpg").string(), c.targetW, c.targetH);  // 512 x 384
  EXPECT_EQ(pic.width(), c.width);
  EXPECT_EQ(pic.height(), c.height);
  // Still the same picture: the gradient's red at the right edge.
  const Rgb right = pixelAt(pic.image(), pic.width() - 1, pic.height() / 2);
  EXPECT_NEAR(right.r, 255, 12);
}

INSTANTIATE_TEST_SUITE_P(Targets, JpegScaling,
                         ::testing::Values(ScaleCase{0, 0, 512, 384},      // unknown target
                                           ScaleCase{64, 48, 64, 48},      // 1/8
                                           ScaleCase{65, 10, 128, 96},     // 1/4
                                           ScaleCase{128, 96, 128, 96},    // exactly 1/4
                                           ScaleCase{100, 100, 256, 192},  // height decides
                                           ScaleCase{300, 200, 512, 384},
                                           ScaleCase{1920, 1080, 512, 384}));  // never up

// ------------------------------------------------------------ stretching

plat::Picture pictureOf(int w, int h, const std::vector<std::uint32_t>& px) {
  plat::Image img;
  img.width = w;
  img.height = h;
  img.pixels = px;
  plat::Picture pic;
  pic.assign(img);
  return pic;
}

// The blue bytes of row y of a bitmap.
std::vector<int> blues(ws::Bitmap& b, int y) {
  std::vector<int> out;
  for (int x = 0; x < b.width(); ++x) out.push_back(b.scanLine(y)[x * (b.bpp() / 8)]);
  return out;
}

TEST(Stretch, AveragesAreasWhenShrinkingAndInterpolatesWhenEnlarging) {
  // Shrinking 4 -> 2: each output pixel is the mean of two.
  auto shrink = pictureOf(4, 1, {0, 100, 200, 40});
  auto small = nullplat::makeMemoryBitmap(2, 1, 32);
  shrink.stretchDraw(*small, ws::Rect{0, 0, 2, 1});
  EXPECT_THAT(blues(*small, 0), ::testing::ElementsAre(50, 120));

  // Enlarging 2 -> 4: pixel centres aligned, edges held.
  auto grow = pictureOf(2, 1, {0, 200});
  auto big = nullplat::makeMemoryBitmap(4, 1, 32);
  grow.stretchDraw(*big, ws::Rect{0, 0, 4, 1});
  EXPECT_THAT(blues(*big, 0), ::testing::ElementsAre(0, 50, 150, 200));
}

TEST(Stretch, FlatColourStaysExactAtAnyScale) {
  const std::uint32_t colour = 0x00650000;  // bytes 0, 0, 101: the fade's colour key
  for (auto [w, h] : {std::pair{7, 5}, {640, 480}, {1, 1}, {33, 2}}) {
    auto pic = pictureOf(w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, colour));
    auto dst = nullplat::makeMemoryBitmap(50, 37, 24);
    pic.stretchDraw(*dst, ws::Rect{0, 0, 50, 37});
    for (int y = 0; y < 37; ++y)
      for (int x = 0; x < 50; ++x) {
        const std::uint8_t* p = dst->scanLine(y) + x * 3;
        ASSERT_EQ(p[0] | (p[1] << 8) | (p[2] << 16), 0x650000)
            << w << "x" << h << " at " << x << "," << y;
      }
  }
}

TEST(Stretch, ClippedDrawMatchesTheSameWindowOfAFullDraw) {
  std::vector<std::uint32_t> px;
  for (int i = 0; i < 5 * 3; ++i) px.push_back(static_cast<std::uint32_t>(i * 0x0F1D2B) & 0xFFFFFF);
  auto pic = pictureOf(5, 3, px);
  // The full rectangle (11 x 9) drawn on a surface that holds it...
  auto full = nullplat::makeMemoryBitmap(11, 9, 32);
  pic.stretchDraw(*full, ws::Rect{0, 0, 11, 9});
  // ...and drawn at (-3, -2) on a 4 x 4 surface, rows bottom-up, 24 bits.
  auto clipped = nullplat::makeMemoryBitmap(4, 4, 24, true);
  pic.stretchDraw(*clipped, ws::Rect{-3, -2, 8, 7});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* a = full->scanLine(y + 2) + (x + 3) * 4;
      const std::uint8_t* b = clipped->scanLine(y) + x * 3;
      ASSERT_EQ(a[0], b[0]);
      ASSERT_EQ(a[1], b[1]);
      ASSERT_EQ(a[2], b[2]);
    }
  // Outside the surface entirely: nothing happens.
  EXPECT_NO_FATAL_FAILURE(pic.stretchDraw(*clipped, ws::Rect{10, 10, 20, 20}));
  EXPECT_NO_FATAL_FAILURE(pic.stretchDraw(*clipped, ws::Rect{3, 3, 3, 9}));
}

// Shrinking by large factors: every output pixel is the mean of the N source
// pixels it covers, so one white pixel in every N gives about 255 / N, and
// a flat picture of any colour stays exactly that colour. Both axes.
TEST(Stretch, LargeShrinkFactorsAverageTheWholeArea) {
  for (int n : {2, 3, 90, 112, 113, 300, 1000}) {
    const int len = n * 100;
    const double expected = 255.0 / n;
    for (const auto& [vertical, phase] :
         {std::pair{false, 0}, {false, n / 2}, {false, n - 1}, {true, 0}, {true, n - 1}}) {
      SCOPED_TRACE(std::to_string(n) + (vertical ? "x vertical" : "x horizontal") + ", white at " +
                   std::to_string(phase));
      std::vector<std::uint32_t> px(static_cast<std::size_t>(len), 0);
      for (int i = phase; i < len; i += n) px[static_cast<std::size_t>(i)] = 0xFFFFFF;
      auto pic = vertical ? pictureOf(1, len, px) : pictureOf(len, 1, px);
      auto dst = vertical ? nullplat::makeMemoryBitmap(1, 100, 32)
                          : nullplat::makeMemoryBitmap(100, 1, 32);
      pic.stretchDraw(*dst, ws::Rect{0, 0, dst->width(), dst->height()});
      for (int i = 0; i < 100; ++i) {
        const std::uint8_t* p = vertical ? dst->scanLine(i) : dst->scanLine(0) + i * 4;
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(p[ch], expected, 1.0) << "pixel " << i;
      }
    }
    for (const std::uint32_t colour : {0x00650000u, 0x00FFFFFFu, 0x00123456u, 0x00010101u}) {
      for (bool vertical : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + "x flat " + std::to_string(colour) +
                     (vertical ? " vertical" : " horizontal"));
        const int odd = len + 37;  // not a whole multiple of the output
        const std::vector<std::uint32_t> px(static_cast<std::size_t>(odd), colour);
        auto pic = vertical ? pictureOf(1, odd, px) : pictureOf(odd, 1, px);
        auto dst = vertical ? nullplat::makeMemoryBitmap(2, 100, 24)
                            : nullplat::makeMemoryBitmap(100, 2, 24);
        pic.stretchDraw(*dst, ws::Rect{0, 0, dst->width(), dst->height()});
        for (int y = 0; y < dst->height(); ++y)
          for (int x = 0; x < dst->width(); ++x) {
            const std::uint8_t* p = dst->scanLine(y) + x * 3;
            ASSERT_EQ(static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)), colour)
                << x << "," << y;
          }
      }
    }
  }
}

}  // namespace
