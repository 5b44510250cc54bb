// The decoding child of the Linux platform, for real: this test program is
// started again as the helper (tests/support/test_main.cpp), shut in by
// its filter and limits, and its answers, its crashes and its silences are
// what the parent makes of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/linux/decode_child.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/startup.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Cause = plat::PictureError::Cause;
using test_pixels::kFixtures;

namespace {

// The address sanitizer's allocator ends a process whose C++ allocation
// fails, and the libraries' decoders crash on the null a C allocation gives
// them: there a decode over its limit ends as a crash. Both are remembered
// as failed alike. Its handler also turns a crash into an abort.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOverTheLimitMayCrash = true;
#else
constexpr bool kOverTheLimitMayCrash = false;
#endif

class DecodeChild : public ::testing::Test {
 protected:
  void SetUp() override { plat::registerPictureDecoders(); }

  static plat::PictureRequest request(const fs::path& file, std::int32_t w = 64,
                                      std::int32_t h = 48,
                                      plat::PictureFit fit = plat::PictureFit::Stretch) {
    plat::PictureRequest r;
    r.path = file.string();
    r.width = w;
    r.height = h;
    r.fit = fit;
    return r;
  }

  // The error the child's decode ends in; fails the test when it shows.
  static plat::PictureError refusal(const plat::PictureRequest& r) {
    try {
      linuxplat::decodeInChild(r);
    } catch (const plat::PictureError& e) {
      return e;
    }
    ADD_FAILURE() << r.path << " was shown";
    return plat::PictureError("");
  }
};

// Every format the platform decodes comes out of the child exactly as it
// comes out of this process: the filter lets each decoder do its work.
TEST_F(DecodeChild, EveryFormatDecodesAsItDoesInProcess) {
  for (const char* file :
       {"jpeg_baseline.jpg", "jpeg_progressive.jpg", "jpeg_cmyk.jpg", "orient_6.jpg",
        "png_alpha.png", "png_interlaced.png", "bmp_palette.bmp", "ico_bmp.ico", "ico_png.ico",
        "gif_small.gif", "orient_5.tif", "orient_7.webp", "heic_exif6.heic", "heic_irot.heic",
        "avif_small.avif"}) {
    SCOPED_TRACE(file);
    for (const auto fit :
         {plat::PictureFit::Stretch, plat::PictureFit::Proportional, plat::PictureFit::Inside}) {
      const plat::PictureRequest r = request(kFixtures / file, 40, 10, fit);
      plat::Image here, there;
      ASSERT_NO_THROW(here = plat::decodePictureHere(r));
      ASSERT_NO_THROW(there = linuxplat::decodeInChild(r));
      EXPECT_EQ(there.width, here.width);
      EXPECT_EQ(there.height, here.height);
      EXPECT_EQ(there.sourceWidth, here.sourceWidth);
      EXPECT_EQ(there.sourceHeight, here.sourceHeight);
      EXPECT_EQ(there.pixels, here.pixels);
    }
  }
}

TEST_F(DecodeChild, AGoodPictureComesBackFitted) {
  const plat::Image img =
      linuxplat::decodeInChild(request(kFixtures / "jpeg_large.jpg", 320, 320,  // 512 x 384
                                       plat::PictureFit::Proportional));
  EXPECT_EQ(img.width, 320);
  EXPECT_EQ(img.height, 240);
  EXPECT_EQ(img.sourceWidth, 512);
  EXPECT_EQ(img.sourceHeight, 384);
  EXPECT_EQ(img.pixels.size(), 320u * 240u);
}

// A refusal the decoder itself makes comes back with its text and cause;
// what the child does wrong comes back as the parent saw it. Each case is
// a child of its own.
TEST_F(DecodeChild, FailuresComeBackWithTheirReasonAndCause) {
  struct Case {
    const char* name;
    const char* file;
    plat::DecodeFault fault;
    std::int64_t budget;
    const char* reason;
    Cause cause;
  };
  const std::int64_t full = plat::kMaxDecodeBytes;
  for (const Case& c : {
           Case{"truncated", "jpeg_truncated.jpg", plat::DecodeFault::None, full, "truncated",
                Cause::Refused},
           Case{"over the budget, told by the header", "jpeg_large.jpg", plat::DecodeFault::None,
                std::int64_t{4} << 10, "pictures needing more than 0 MiB are refused",
                Cause::Refused},
           Case{"over the budget, found by the limit", "jpeg_baseline.jpg",
                plat::DecodeFault::Allocate, std::int64_t{8} << 20, "needs more than 8 MiB",
                Cause::Memory},
           // Coded streams far larger than their pictures declare: only
           // the limit finds them.
           Case{"HEVC larger than it says", "heif_hevc_over_ispe.heic", plat::DecodeFault::None,
                full, "needs more than 256 MiB", Cause::Memory},
           Case{"AV1 larger than it says", "heif_av1_over_ispe.avif", plat::DecodeFault::None, full,
                "needs more than 256 MiB", Cause::Memory},
           Case{"crash", "jpeg_baseline.jpg", plat::DecodeFault::Crash, full,
                kOverTheLimitMayCrash ? "the decoder crashed (signal 6)"
                                      : "the decoder crashed (signal 11)",
                Cause::Crash},
           Case{"a program started", "jpeg_baseline.jpg", plat::DecodeFault::Exec, full,
                "the decoder tried what it may not do (signal 31)", Cause::Crash},
           Case{"a file opened", "jpeg_baseline.jpg", plat::DecodeFault::Open, full,
                "open: Permission denied", Cause::Refused},
       }) {
    SCOPED_TRACE(c.name);
    plat::PictureRequest r = request(kFixtures / c.file);
    r.fault = c.fault;
    r.budget = c.budget;
    const plat::PictureError e = refusal(r);
    EXPECT_THAT(e.what(), HasSubstr(r.path + ": "));
    if (kOverTheLimitMayCrash && c.cause == Cause::Memory && e.cause() == Cause::Crash) {
      EXPECT_THAT(e.what(), HasSubstr("the decoder crashed"));
      continue;
    }
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    EXPECT_EQ(e.cause(), c.cause);
  }
}

TEST_F(DecodeChild, AChildThatNeverAnswersIsEndedAtTheDeadline) {
  plat::PictureRequest r = request(kFixtures / "jpeg_baseline.jpg");
  r.fault = plat::DecodeFault::Hang;
  r.deadlineMs = 300;
  const auto start = std::chrono::steady_clock::now();
  const plat::PictureError e = refusal(r);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(e.what(), HasSubstr(": took more than 1 s"));
  EXPECT_EQ(e.cause(), Cause::Time);
  EXPECT_LT(took, std::chrono::seconds(10));  // ended, not waited for
}

// Without a filter the picture still shows; the report says so once.
TEST_F(DecodeChild, WithoutAFilterThePictureShowsAndItIsSaidOnce) {
  testing::internal::CaptureStderr();
  plat::PictureRequest r = request(kFixtures / "jpeg_baseline.jpg");
  r.fault = plat::DecodeFault::NoSandbox;
  plat::Image first, second;
  EXPECT_NO_THROW(first = linuxplat::decodeInChild(r));
  EXPECT_NO_THROW(second = linuxplat::decodeInChild(r));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.width, 64);
  EXPECT_EQ(second.pixels, first.pixels);
  EXPECT_EQ(said,
            "rainpond: pictures are decoded without a system-call filter (asked for by a test); "
            "the child's memory, time and file limits still hold\n");
}

// What the parent refuses itself, before any child starts.
TEST_F(DecodeChild, WhatIsNoPictureFileIsRefusedWithoutAChild) {
  TempDir dir;
  const fs::path empty = dir.path / "empty.png";
  std::ofstream(empty).close();
  const fs::path folder = dir.path / "folder.png";
  fs::create_directory(folder);
  struct Case {
    fs::path file;
    const char* reason;
  };
  for (const Case& c : {Case{dir.path / "missing.png", "the file does not exist"},
                        Case{folder, "not a regular file"}, Case{empty, "the file is empty"},
                        Case{dir.path / "drawing.svg", "unsupported picture format \".svg\""}}) {
    const plat::PictureError e = refusal(request(c.file));
    EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.file;
    EXPECT_EQ(e.cause(), Cause::Refused);
  }
}

}  // namespace
