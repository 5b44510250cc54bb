// The Linux decoders of GIF, TIFF and WebP, the memory bound every decoder
// keeps, the reduced decodes that still report the picture's own size, and
// the exact list of formats: anything else (SVG and the like) is refused by
// its extension and never reaches a library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/common/picture_codec.h"
#include "platform/decoders/decoders.h"
#include "platform/errors.h"
#include "platform/pictures.h"
#include "platform/startup.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

using test_pixels::kFixtures;
using test_pixels::pixelAt;
using test_pixels::Rgb;

std::string caseName(const char* file) {
  std::string n = file;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class LinuxDecoders : public ::testing::Test {
 protected:
  void SetUp() override { plat::registerPictureDecoders(); }
};

TEST_F(LinuxDecoders, ExactlyTheKnownFormatsAreRegistered) {
  EXPECT_THAT(
      plat::pictureExtensions(),
      ::testing::UnorderedElementsAre("bmp", "dib", "ico", "jpg", "jpeg", "jpe", "jfif", "png",
                                      "gif", "tif", "tiff", "webp", "heic", "heif", "avif"));
}

// ------------------------------------------------------------ good files

struct Expect {
  int x, y;
  Rgb rgb;
};

struct GoodCase {
  const char* file;
  int targetW, targetH;  // 0: decode at full size
  int width, height;     // decoded
  int sourceW, sourceH;  // the picture's own size
  int tolerance;
  std::vector<Expect> pixels;
};

void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.file << " for " << c.targetW << "x" << c.targetH;
}

class GoodFiles : public LinuxDecoders, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodFiles, DecodeToTheirPixelsAndReportTheirOwnSize) {
  const GoodCase& c = GetParam();
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile((kFixtures / c.file).string(), c.targetW, c.targetH));
  ASSERT_EQ(pic.width(), c.width);
  ASSERT_EQ(pic.height(), c.height);
  EXPECT_EQ(pic.sourceWidth(), c.sourceW);
  EXPECT_EQ(pic.sourceHeight(), c.sourceH);
  for (const Expect& e : c.pixels) {
    const Rgb got = pixelAt(pic.image(), e.x, e.y);
    EXPECT_NEAR(got.r, e.rgb.r, c.tolerance) << c.file << " at " << e.x << "," << e.y;
    EXPECT_NEAR(got.g, e.rgb.g, c.tolerance) << c.file << " at " << e.x << "," << e.y;
    EXPECT_NEAR(got.b, e.rgb.b, c.tolerance) << c.file << " at " << e.x << "," << e.y;
  }
}

const std::vector<Expect> kQuadrants = {
    {2, 2, {255, 0, 0}}, {13, 2, {0, 255, 0}}, {2, 13, {0, 0, 255}}, {13, 13, {255, 255, 255}}};
const std::vector<Expect> kSmallQuadrants = {
    {0, 0, {255, 0, 0}}, {3, 0, {0, 255, 0}}, {0, 3, {0, 0, 255}}, {3, 3, {255, 255, 255}}};
const std::vector<Expect> kAlpha = {
    {0, 0, {128, 0, 0}}, {1, 0, {0, 255, 0}}, {0, 1, {0, 0, 0}}, {1, 1, {64, 64, 64}}};
// Rows of (10,20,30), (200,150,100) and a transparent index (black).
const std::vector<Expect> kStripes = {{1, 0, {10, 20, 30}},
                                      {2, 1, {200, 150, 100}},
                                      {3, 2, {0, 0, 0}},
                                      {0, 7, {200, 150, 100}},
                                      {0, 8, {0, 0, 0}}};

INSTANTIATE_TEST_SUITE_P(
    Formats, GoodFiles,
    ::testing::Values(
        GoodCase{"gif_interlaced.gif", 0, 0, 4, 9, 4, 9, 0, kStripes},
        // Three rows a band, two columns: the mean of the three colours.
        GoodCase{"gif_interlaced.gif",
                 2,
                 3,
                 2,
                 3,
                 4,
                 9,
                 1,
                 {{0, 0, {70, 57, 43}}, {1, 2, {70, 57, 43}}}},
        // The first frame only.
        GoodCase{"gif_animated.gif", 0, 0, 5, 4, 5, 4, 0, {{4, 3, {255, 0, 0}}}},
        GoodCase{"tiff_lzw_strips.tif", 0, 0, 16, 16, 16, 16, 0, kQuadrants},
        GoodCase{"tiff_lzw_strips.tif", 4, 4, 4, 4, 16, 16, 0, kSmallQuadrants},
        GoodCase{"tiff_two_pages.tif", 0, 0, 4, 3, 4, 3, 0, {{3, 2, {255, 0, 0}}}},
        // Stored bottom row first: red, green; shown green above red.
        GoodCase{
            "tiff_bottom_up.tif", 0, 0, 2, 2, 2, 2, 0, {{0, 0, {0, 255, 0}}, {1, 1, {255, 0, 0}}}},
        GoodCase{"tiff_alpha.tif", 0, 0, 2, 2, 2, 2, 1, kAlpha},
        GoodCase{"webp_lossy.webp", 0, 0, 16, 16, 16, 16, 12, kQuadrants},
        GoodCase{"webp_lossy.webp", 4, 4, 4, 4, 16, 16, 40, kSmallQuadrants},
        GoodCase{"webp_alpha.webp", 0, 0, 2, 2, 2, 2, 1, kAlpha},
        GoodCase{"webp_animated.webp", 0, 0, 5, 4, 5, 4, 0, {{4, 3, {255, 0, 0}}}},
        // libpng's rows shrunk as they come; alpha over black first.
        GoodCase{"png_quadrants.png", 4, 4, 4, 4, 16, 16, 0, kSmallQuadrants},
        GoodCase{"png_alpha.png", 1, 1, 1, 1, 2, 2, 1, {{0, 0, {48, 80, 16}}}},
        // gdk-pixbuf's picture shrunk row by row.
        GoodCase{"bmp_palette.bmp", 2, 1, 2, 1, 4, 2, 1, {{0, 0, {53, 43, 83}}}},
        // The DCT scaling keeps the picture's own size too.
        GoodCase{"jpeg_large.jpg", 64, 48, 64, 48, 512, 384, 12, {}}),
    [](const ::testing::TestParamInfo<GoodCase>& info) {
      return caseName(info.param.file) + "_" + std::to_string(info.param.targetW) + "x" +
             std::to_string(info.param.targetH);
    });

// ------------------------------------------------------------ orientation

// orient_<o>.<ext>: the same stored 64 x 32 picture of four flat quadrants
// (red, green / blue, white) tagged with EXIF orientation o. Shown, it is
// the stored picture turned as the tag says: the colours of the quadrants
// of the upright picture, top-left, top-right, bottom-left, bottom-right.
struct Turn {
  int orientation;
  bool portrait;  // 32 x 64 once turned
  Rgb quadrant[4];
};
constexpr Rgb R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, W{255, 255, 255};
const Turn kTurns[] = {
    {1, false, {R, G, B, W}},  // as stored
    {2, false, {G, R, W, B}},  // mirrored
    {3, false, {W, B, G, R}},  // half round
    {4, false, {B, W, R, G}},  // flipped
    {5, true, {R, B, G, W}},   // transposed
    {6, true, {B, R, W, G}},   // a quarter clockwise
    {7, true, {W, G, B, R}},   // transversed
    {8, true, {G, W, R, B}},   // a quarter anticlockwise
};

void expectQuadrants(const plat::Picture& pic, const Turn& t, const std::string& what) {
  const int w = pic.width(), h = pic.height();
  const int xs[2] = {w / 4, w * 3 / 4}, ys[2] = {h / 4, h * 3 / 4};
  for (int q = 0; q < 4; ++q) {
    const Rgb got = pixelAt(pic.image(), xs[q % 2], ys[q / 2]);
    const Rgb& want = t.quadrant[q];
    EXPECT_TRUE(std::abs(got.r - want.r) <= 24 && std::abs(got.g - want.g) <= 24 &&
                std::abs(got.b - want.b) <= 24)
        << what << " quadrant " << q << ": " << got.r << "," << got.g << "," << got.b;
  }
}

class Orientation : public LinuxDecoders,
                    public ::testing::WithParamInterface<std::tuple<const char*, Turn>> {};

TEST_P(Orientation, PicturesAreShownUpright) {
  const auto& [ext, t] = GetParam();
  const std::string file = "orient_" + std::to_string(t.orientation) + "." + ext;
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile((kFixtures / file).string()));
  EXPECT_EQ(pic.width(), t.portrait ? 32 : 64) << file;
  EXPECT_EQ(pic.height(), t.portrait ? 64 : 32) << file;
  EXPECT_EQ(pic.sourceWidth(), pic.width());
  EXPECT_EQ(pic.sourceHeight(), pic.height());
  expectQuadrants(pic, t, file);
}

// A reduced decode aims at the target as the picture will stand: a portrait
// target of 16 x 32 takes the 64 x 32 file at half size (32 x 16 stored,
// 16 x 32 upright), where the unturned target would keep it whole.
TEST_P(Orientation, ReducedDecodesCoverTheTargetOnceTurned) {
  const auto& [ext, t] = GetParam();
  const std::string file = "orient_" + std::to_string(t.orientation) + "." + ext;
  const int tw = t.portrait ? 16 : 32, th = t.portrait ? 32 : 16;
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile((kFixtures / file).string(), tw, th));
  EXPECT_EQ(pic.width(), tw) << file;
  EXPECT_EQ(pic.height(), th) << file;
  EXPECT_EQ(pic.sourceWidth(), t.portrait ? 32 : 64);
  EXPECT_EQ(pic.sourceHeight(), t.portrait ? 64 : 32);
  expectQuadrants(pic, t, file + " reduced");
}

INSTANTIATE_TEST_SUITE_P(EightTurnsFourFormats, Orientation,
                         ::testing::Combine(::testing::Values("jpg", "tif", "png", "webp"),
                                            ::testing::ValuesIn(kTurns)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param).orientation);
                         });

// ------------------------------------------------------------ HEIF

// libheif turns the picture as its container says; the EXIF copy of the
// same turn is not applied on top.
TEST_F(LinuxDecoders, HeifPicturesTurnByTheirContainerOnly) {
  struct Case {
    const char* file;
    int orientation;  // as kTurns
  };
  for (const Case c :
       {Case{"heic_exif6.heic", 1}, Case{"heic_irot.heic", 8}, Case{"avif_small.avif", 1}}) {
    const Turn& t = kTurns[c.orientation - 1];
    plat::Picture pic;
    ASSERT_NO_THROW(pic.loadFromFile((kFixtures / c.file).string())) << c.file;
    EXPECT_EQ(pic.width(), t.portrait ? 32 : 64) << c.file;
    EXPECT_EQ(pic.height(), t.portrait ? 64 : 32) << c.file;
    expectQuadrants(pic, t, c.file);
  }
}

TEST_F(LinuxDecoders, HeifExtensionsMatchInAnyCase) {
  TempDir dir;
  const fs::path p = dir.path / "Phone.HEIC";
  fs::copy_file(kFixtures / "heic_exif6.heic", p);
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile(p.string()));
  EXPECT_EQ(pic.width(), 64);
}

// heic_thumb.heic: a 1024 x 1024 primary with a 256 x 256 thumbnail. Over
// the budget the thumbnail stands in while it covers the target; otherwise
// the picture is refused with the memory it would take.
TEST_F(LinuxDecoders, HeifOverTheBudgetFallsBackToACoveringThumbnail) {
  const std::string path = (kFixtures / "heic_thumb.heic").string();
  plat::Picture pic;
  ASSERT_NO_THROW(pic.loadFromFile(path, 100, 100));
  EXPECT_EQ(pic.sourceWidth(), 1024);
  EXPECT_EQ(pic.width(), 103);  // shrunk by 10 as its rows came

  const plat::codec::DecodeBudgetScope small(std::int64_t{8} << 20);
  ASSERT_NO_THROW(pic.loadFromFile(path, 200, 200));
  EXPECT_EQ(pic.sourceWidth(), 256);
  EXPECT_EQ(pic.sourceHeight(), 256);
  EXPECT_EQ(pic.width(), 256);
  expectQuadrants(pic, kTurns[0], "thumbnail");
  for (const auto& [tw, th] : {std::pair{300, 300}, std::pair{0, 0}}) {
    try {
      pic.loadFromFile(path, tw, th);
      ADD_FAILURE() << "accepted for " << tw << "x" << th;
    } catch (const plat::PictureError& e) {
      EXPECT_THAT(e.what(), HasSubstr("MiB of memory; pictures needing more than 8 MiB"));
    }
  }
}

// heic_grid_oversized.heic: a 64 x 32 grid picture whose descriptor asks
// for 28009 x 28005. Refused before libheif allocates that, also where its
// item table is written in a way that could be read two ways (here an
// index field 7 bytes long, which libheif skips and a reader taking the
// field at its word does not).
TEST_F(LinuxDecoders, HeifGridsLargerThanTheirPictureAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::size_t at;  // byte to change, or 0
    std::uint8_t value;
    const char* reason;
  };
  std::ifstream in(kFixtures / "heic_grid_oversized.heic", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(bytes.size(), 936u);
  ASSERT_EQ(bytes[0x74], 0x40);  // iloc: base offset 4 bytes, index 0
  TempDir dir;
  for (const Case& c : {Case{"as made", 0, 0, "its grid is 28009x28005, larger than the 64x32"},
                        Case{"odd index size", 0x74, 0x47, "its item table cannot be read"}}) {
    std::vector<char> changed = bytes;
    if (c.at != 0) changed[c.at] = static_cast<char>(c.value);
    const fs::path p = dir.path / "grid.heic";
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(changed.data(), changed.size());
    plat::Picture pic;
    try {
      pic.loadFromFile(p.string());
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const plat::PictureError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.name;
    }
  }
}

// Derived pictures the budget did not count, made by
// tests/fixtures/make_hostile_heif.py: an overlay primary, an identity over
// a grid, and grid and overlay thumbnails of a primary over the budget,
// each asking libheif for gigabytes; and an identity over an item that is
// no picture, on which libheif stops the program. Each is refused before it
// is decoded.
TEST_F(LinuxDecoders, HeifDerivedPicturesLargerThanTheyDeclareAreRefusedBeforeDecoding) {
  struct Case {
    const char* file;
    const char* reason;
  };
  for (const Case& c :
       {Case{"heif_overlay_huge.heic", "its overlay is 32000x32000, larger than the 64x64"},
        Case{"heif_iden_grid.heic", "its grid is 28000x28000, larger than the 64x64"},
        Case{"heif_grid_thumb.heic", "its grid is 28000x28000, larger than the 512x512"},
        Case{"heif_overlay_thumb.heic", "its overlay is 28000x28000, larger than the 512x512"},
        Case{"heif_iden_nothing.heic", "it refers to an item that is no picture"}}) {
    plat::Picture pic;
    try {
      pic.loadFromFile((kFixtures / c.file).string(), 320, 240);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const plat::PictureError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.file;
    }
  }
}

// ------------------------------------------------------------ budget

// Tests and fuzz targets lower the budget for their thread: the same
// refusal, for a fraction of the memory.
TEST_F(LinuxDecoders, ALowerBudgetRefusesWhatTheProgramWouldDecode) {
  const std::string path = (kFixtures / "jpeg_large.jpg").string();  // 512 x 384
  plat::Picture pic;
  {
    const plat::codec::DecodeBudgetScope small(std::int64_t{512} << 10);
    EXPECT_THROW(pic.loadFromFile(path), plat::PictureError);
    EXPECT_EQ(plat::codec::decodeBudget(), std::int64_t{512} << 10);
  }
  EXPECT_EQ(plat::codec::decodeBudget(), plat::kMaxDecodeBytes);
  EXPECT_NO_THROW(pic.loadFromFile(path));
}

// ------------------------------------------------------------ hostile files

struct BadCase {
  const char* file;
  int targetW, targetH;
  const char* reason;  // part of the error text
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.file << " (" << c.reason << ")"; }

class BadFiles : public LinuxDecoders, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadFiles, GiveAClearError) {
  const BadCase& c = GetParam();
  plat::Picture pic;
  const std::string path = (kFixtures / c.file).string();
  try {
    pic.loadFromFile(path, c.targetW, c.targetH);
    FAIL() << c.file << " was accepted";
  } catch (const plat::PictureError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path));
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    // One line each, whatever the library's own text.
    EXPECT_EQ(std::string(e.what()).find_first_of("\n\r"), std::string::npos) << e.what();
  }
}

constexpr const char* kTooMuchMemory = "MiB of memory";

INSTANTIATE_TEST_SUITE_P(
    Files, BadFiles,
    ::testing::Values(
        // Sizes over the limits, refused from the header.
        BadCase{"gif_too_wide.gif", 0, 0, "40000 x 2 pixels; sides longer than 32768"},
        BadCase{"tiff_huge.tif", 0, 0, "100000 x 100000 pixels; sides longer than 32768"},
        BadCase{"webp_huge.webp", 0, 0, "16384 x 16384 pixels; more than 67108864"},
        BadCase{"heic_huge.heic", 0, 0, "40000 x 40000 pixels; sides longer than 32768"},
        // Cut files.
        BadCase{"gif_truncated.gif", 0, 0, "incomplete"},
        BadCase{"tiff_truncated.tif", 0, 0, "cannot decode the TIFF data"},
        BadCase{"webp_truncated.webp", 0, 0, "cannot decode the WebP data"},
        BadCase{"heic_truncated.heic", 0, 0, "cannot decode the HEIF data"},
        // Within the limits but over the memory bound, refused before the
        // memory is taken. A few bytes each.
        BadCase{"gif_8000_interlaced.gif", 0, 0, kTooMuchMemory},
        BadCase{"webp_8000_lossless.webp", 0, 0, kTooMuchMemory},
        BadCase{"bmp_rle_8000.bmp", 0, 0, kTooMuchMemory},
        BadCase{"jpeg_progressive_cmyk_8000.jpg", 1920, 1080, kTooMuchMemory},
        // At the screen's size the same GIF fits, and is cut short.
        BadCase{"gif_8000_interlaced.gif", 1920, 1080, "cannot decode the GIF data"},
        BadCase{"gif_8000.gif", 1920, 1080, "cannot decode the GIF data"},
        // Never handed to a library.
        BadCase{"drawing.svg", 0, 0, "unsupported picture format \".svg\""}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
      return caseName(info.param.file) + "_" + std::to_string(info.param.targetW);
    });

// Interlaced files come in seven passes and take another path through the
// PNG decoder than files stored row by row: both give the same pixels.
TEST_F(LinuxDecoders, InterlacedPngsDecodeLikeTheirRowByRowTwins) {
  for (const char* kind : {"rgba", "palette", "gray16", "grayalpha"}) {
    SCOPED_TRACE(kind);
    const std::string base = (kFixtures / ("png_twin_" + std::string(kind))).string();
    plat::Picture rows, passes;
    ASSERT_NO_THROW(rows.loadFromFile(base + ".png"));
    ASSERT_NO_THROW(passes.loadFromFile(base + "_interlaced.png"));
    ASSERT_EQ(passes.width(), rows.width());
    ASSERT_EQ(passes.height(), rows.height());
    EXPECT_EQ(passes.image().pixels, rows.image().pixels);
  }
}

// Valid JPEG kinds this library was not built for are said to be
// unsupported, not damaged: a 12-bit picture and a lossless one, made from
// the baseline fixture by changing its frame header.
struct JpegKindCase {
  const char* name;
  std::uint8_t marker;     // SOF marker's second byte
  std::uint8_t precision;  // bits per sample
  const char* reason;      // the whole reason
};

void PrintTo(const JpegKindCase& c, std::ostream* os) { *os << c.name; }

class JpegKinds : public LinuxDecoders, public ::testing::WithParamInterface<JpegKindCase> {};

TEST_P(JpegKinds, AreRefusedAsNotSupported) {
  const JpegKindCase& c = GetParam();
  std::ifstream in(kFixtures / "jpeg_baseline.jpg", std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 1] = static_cast<char>(c.marker);
  bytes[sof + 4] = static_cast<char>(c.precision);
  TempDir dir;
  const fs::path file = dir.path / "kind.jpg";
  std::ofstream(file, std::ios::binary) << bytes;
  try {
    plat::Picture pic;
    pic.loadFromFile(file.string());
    FAIL() << "accepted";
  } catch (const plat::PictureError& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + ": " + c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegKinds,
    ::testing::Values(JpegKindCase{"TwelveBit", 0xC0, 12, "12-bit JPEG is not supported"},
                      JpegKindCase{"Lossless", 0xC3, 8, "lossless JPEG is not supported"},
                      JpegKindCase{"LosslessArithmetic", 0xCB, 8,
                                   "lossless JPEG is not supported"}),
    [](const ::testing::TestParamInfo<JpegKindCase>& info) {
      return std::string(info.param.name);
    });

// Empty files get our own text, and no library prints anything.
TEST_F(LinuxDecoders, EmptyFilesAreRefusedWithoutLibraryNoise) {
  TempDir dir;
  for (const std::string& ext : plat::pictureExtensions()) {
    const fs::path p = dir.path / ("empty." + ext);
    { std::ofstream create(p); }
    ::testing::internal::CaptureStderr();
    std::string error;
    try {
      plat::Picture pic;
      pic.loadFromFile(p.string());
    } catch (const plat::PictureError& e) {
      error = e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << ext;
    EXPECT_THAT(error, HasSubstr("the file is empty")) << ext;
  }
  // The pixbuf path when called directly, as the fuzz targets do.
  for (plat::DecodeFn fn :
       {&linuxplat::decodeBmp, &linuxplat::decodeIco, &linuxplat::decodeGif, &linuxplat::decodeTiff,
        &linuxplat::decodeWebp, &linuxplat::decodeHeif}) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(fn({}, "empty", 0, 0), plat::PictureError);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
