// The decoding child of Windows, for real (under Wine in the tests): this
// test program is started again as the helper, held by its job object, and
// its answers, crashes and silences are what the parent makes of them.
// What Wine does not enforce of the job is told, not assumed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/errors.h"
#include "platform/pictures.h"
#include "platform/startup.h"
#include "platform/win32/win32.h"
#include "tests/support/decoded_pixels.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Cause = plat::PictureError::Cause;
using test_pixels::kFixtures;

namespace {

class DecodeChildWin32 : public ::testing::Test {
 protected:
  void SetUp() override { plat::registerPictureDecoders(); }

  static plat::PictureRequest request(const char* file) {
    plat::PictureRequest r;
    r.path = (kFixtures / file).string();
    r.width = 64;
    r.height = 48;
    return r;
  }

  static plat::PictureError refusal(const plat::PictureRequest& r) {
    try {
      win32plat::decodeInChild(r);
    } catch (const plat::PictureError& e) {
      return e;
    }
    ADD_FAILURE() << r.path << " was shown";
    return plat::PictureError("");
  }
};

TEST_F(DecodeChildWin32, AGoodPictureComesBackAsItDecodesInProcess) {
  for (const char* file : {"jpeg_baseline.jpg", "png_alpha.png", "orient_6.jpg", "gif_small.gif"}) {
    const plat::PictureRequest r = request(file);
    plat::Image here, there;
    ASSERT_NO_THROW(here = plat::decodePictureHere(r)) << file;
    ASSERT_NO_THROW(there = win32plat::decodeInChild(r)) << file;
    EXPECT_EQ(there.width, 64) << file;
    EXPECT_EQ(there.sourceWidth, here.sourceWidth) << file;
    EXPECT_EQ(there.pixels, here.pixels) << file;
  }
}

TEST_F(DecodeChildWin32, FailuresComeBackWithTheirReasonAndCause) {
  struct Case {
    const char* name;
    const char* file;
    plat::DecodeFault fault;
    const char* reason;
    Cause cause;
  };
  for (const Case& c : {
           Case{"a header of 30000 x 30000", "jpeg_header_30000.jpg", plat::DecodeFault::None,
                "30000 x 30000 pixels; more than 67108864 pixels are refused", Cause::Refused},
           Case{"truncated", "png_truncated.png", plat::DecodeFault::None, "", Cause::Refused},
           Case{"crash", "jpeg_baseline.jpg", plat::DecodeFault::Crash,
                "the decoder crashed (exception 0xC0000005)", Cause::Crash},
       }) {
    SCOPED_TRACE(c.name);
    plat::PictureRequest r = request(c.file);
    r.fault = c.fault;
    const plat::PictureError e = refusal(r);
    EXPECT_THAT(e.what(), HasSubstr(r.path + ": "));
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    EXPECT_EQ(e.cause(), c.cause);
  }
}

TEST_F(DecodeChildWin32, AChildThatNeverAnswersIsEndedAtTheDeadline) {
  plat::PictureRequest r = request("jpeg_baseline.jpg");
  r.fault = plat::DecodeFault::Hang;
  r.deadlineMs = 300;
  const auto start = std::chrono::steady_clock::now();
  const plat::PictureError e = refusal(r);
  EXPECT_THAT(e.what(), HasSubstr(": took more than 1 s"));
  EXPECT_EQ(e.cause(), Cause::Time);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The job's limits, as far as the system enforces them: a child over its
// memory is refused, and one that starts a program is kept from it. Wine
// may enforce neither; what it did is said.
TEST_F(DecodeChildWin32, TheJobsLimitsHoldWhereTheSystemEnforcesThem) {
  plat::PictureRequest r = request("jpeg_baseline.jpg");
  r.fault = plat::DecodeFault::Allocate;
  r.budget = std::int64_t{8} << 20;
  const plat::PictureError memory = refusal(r);
  std::cout << "memory: " << memory.what() << '\n';
  if (memory.cause() == Cause::Memory) {
    EXPECT_THAT(memory.what(), HasSubstr("needs more than 8 MiB"));
  } else {
    EXPECT_THAT(memory.what(), HasSubstr("took 2 GiB without a refusal"));
  }
  r.fault = plat::DecodeFault::Exec;
  const plat::PictureError exec = refusal(r);
  std::cout << "exec: " << exec.what() << '\n';
  EXPECT_THAT(exec.what(), HasSubstr(": exec: "));
}

}  // namespace
