// The background rotation on the null window system: which picture each
// tick shows, the immediate and the cross-faded change, fitting, pictures
// that cannot be loaded, the host closing, and who writes the background.
//
// Pictures here are files of a tiny raw format registered by the test
// ("rpt"), so the rotation is checked apart from the real decoders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effect/ULoadPic.h"
#include "effect/UMain.h"
#include "effect/picture_order.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/form.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/random.h"
#include "platform/short_path.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/ws.h"
#include "settings/Settings.h"
#include "tests/support/blocking_decoder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------ test pictures
// "rpt": width, height (4 bytes each, little-endian), then B,G,R,X pixels.
// A file starting with "BAD" fails to decode; every attempt is counted.
std::mutex gDecodeMutex;
std::map<std::string, int> gDecodeCalls;

plat::Image decodeRpt(std::span<const std::uint8_t> data, const std::string& name, std::int32_t,
                      std::int32_t) {
  {
    std::lock_guard lock(gDecodeMutex);
    ++gDecodeCalls[fs::path(name).filename().string()];
  }
  if (data.size() >= 3 && std::memcmp(data.data(), "BAD", 3) == 0) {
    throw plat::PictureError(name + ": broken on purpose");
  }
  plat::Image img;
  std::memcpy(&img.width, data.data(), 4);
  std::memcpy(&img.height, data.data() + 4, 4);
  img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
  std::memcpy(img.pixels.data(), data.data() + 8, img.pixels.size() * 4);
  return img;
}

int decodeCalls(const std::string& file) {
  std::lock_guard lock(gDecodeMutex);
  return gDecodeCalls[file];
}

void writeRpt(const fs::path& p, std::int32_t w, std::int32_t h,
              const std::function<std::uint32_t(int, int)>& colour) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&w), 4);
  out.write(reinterpret_cast<const char*>(&h), 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = colour(x, y);
      out.write(reinterpret_cast<const char*>(&c), 4);
    }
}

void writeFlat(const fs::path& p, std::int32_t w, std::int32_t h, std::uint32_t colour) {
  writeRpt(p, w, h, [colour](int, int) { return colour; });
}

// ------------------------------------------------------------ watched background
// Every block copy that reads or writes the background goes through its
// device context; each is logged with the calling thread and the pixels
// the background held just before.
struct Access {
  std::thread::id thread;
  std::vector<std::uint32_t> before;
};

struct AccessLog {
  std::mutex mutex;
  std::vector<Access> entries;
  std::function<void(std::size_t)> onAccess;  // given the entry's index
  std::size_t size() {
    std::lock_guard lock(mutex);
    return entries.size();
  }
};

class WatchedBitmap : public ws::Bitmap {
 public:
  WatchedBitmap(std::int32_t w, std::int32_t h, std::shared_ptr<AccessLog> log)
      : inner_(nullplat::makeMemoryBitmap(w, h, 32)), log_(std::move(log)), dc_(*this) {}
  std::int32_t width() const override { return inner_->width(); }
  std::int32_t height() const override { return inner_->height(); }
  int bpp() const override { return 32; }
  std::uint8_t* scanLine(std::int32_t y) override { return inner_->scanLine(y); }
  ws::HDC dc() override { return &dc_; }
  void resize(std::int32_t w, std::int32_t h) override { inner_->resize(w, h); }

  std::vector<std::uint32_t> pixels() {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(scanLine(y));
      for (std::int32_t x = 0; x < width(); ++x) out.push_back(row[x] & 0xFFFFFF);
    }
    return out;
  }

 private:
  class WatchedDC : public ws::DC {
   public:
    explicit WatchedDC(WatchedBitmap& owner) : owner_(owner) {}
    bool memory(ws::PixelSurface& out) const override {
      std::size_t index;
      {
        std::lock_guard lock(owner_.log_->mutex);
        owner_.log_->entries.push_back({std::this_thread::get_id(), owner_.pixels()});
        index = owner_.log_->entries.size() - 1;
      }
      if (owner_.log_->onAccess) owner_.log_->onAccess(index);
      out = owner_.inner_->surface();
      return true;
    }

   private:
    WatchedBitmap& owner_;
  };

  std::unique_ptr<ws::Bitmap> inner_;
  std::shared_ptr<AccessLog> log_;
  WatchedDC dc_;
};

// ------------------------------------------------------------ fixture
constexpr ws::UINT kCloseHost = ws::WM_APP + 7;

// The host under test.
std::unique_ptr<TFMain> gHost;

ws::LRESULT closerProc(ws::HWND h, ws::UINT m, ws::WPARAM wp, ws::LPARAM lp) {
  if (m == kCloseHost) {
    if (gHost) gHost->FormClose();
    return 0;
  }
  return ws::defWindowProc(h, m, wp, lp);
}

class Rotation : public ::testing::Test {
 protected:
  // A 16:9 screen.
  static constexpr std::int32_t kW = 64;
  static constexpr std::int32_t kH = 36;

  void SetUp() override {
    plat::registerPictureDecoders();
    plat::registerPictureFormat("rpt", decodeRpt);
    Settings = TSettings{};
    BackPicList.clear();
  }

  void TearDown() override { gHost.reset(); }

  fs::path file(const std::string& name) const { return dir / name; }

  // Starts the host on the pictures as the saver would, with everything
  // but the rotation quiet, and puts a watched bitmap in as background.
  void start(const std::vector<fs::path>& pictures, std::int32_t texture, bool stretch = true,
             bool random = false) {
    TSettings s;
    s.DropScale = texture;
    s.BackStretch = stretch;
    s.RandomPlay = random;
    std::vector<std::string> list;
    for (const auto& p : pictures) list.push_back(p.string());
    startWith(s, list);
  }

  // The host on `list` (files and folders) with `s` as the run's settings,
  // the user's pictures every second. `keepPlace`: a full-screen run.
  void startWith(TSettings s, const std::vector<std::string>& list, bool keepPlace = false) {
    s.BackType = 3;
    s.BackInterval = 1;
    s.BackPic = list.front();
    gHost = plat::createForm<TFMain>(TDrawTarget{ws::Rect{0, 0, kW, kH}, nullptr}, s, list, false,
                                     keepPlace);
    // The first picture, decoded off the main thread, is handed over.
    ASSERT_TRUE(p.ws.runFor(0));
    ASSERT_TRUE(gHost->TimerBack.enabled());
    ASSERT_EQ(gHost->TimerBack.interval(), 1000u);
    for (plat::Timer* t : {&gHost->Timer1, &gHost->TimerRain, &gHost->TimerFish, &gHost->TimeBird,
                           &gHost->TimeThunder})
      t->setEnabled(false);
    log = std::make_shared<AccessLog>();
    auto watched = std::make_unique<WatchedBitmap>(kW, kH, log);
    ws::copyPixels(watched->surface(), 0, 0, kW, kH, gHost->FBackBitmap->surface(), 0, 0);
    back = watched.get();
    gHost->FBackBitmap = std::move(watched);
  }

  // Runs the loop over the next rotation tick (and whatever it starts).
  void tick() { ASSERT_TRUE(p.ws.runFor(1000)); }

  std::uint32_t shown(int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(back->scanLine(y) + x * 4) & 0xFFFFFF;
  }
  bool showsEverywhere(std::uint32_t colour) {
    for (std::uint32_t px : back->pixels())
      if (px != colour) return false;
    return true;
  }
  bool loaderStopped() { return gHost->FLoader && gHost->FLoader->suspended(); }

  nullplat::NullPlatform p{kW, kH};
  TempDir scratch{"rp-rot"};
  const fs::path dir = scratch.path;
  std::shared_ptr<AccessLog> log;
  WatchedBitmap* back = nullptr;
};

const std::uint32_t kColours[] = {0x102030, 0xA0B0C0, 0x33CC66, 0xFF8000, 0x0000FF};

// ------------------------------------------------------------ order

TEST_F(Rotation, ListOrderShowsEntriesOneTwoZeroOne) {
  std::vector<fs::path> pics;
  for (int i = 0; i < 3; ++i) {
    pics.push_back(file("p" + std::to_string(i) + ".rpt"));
    writeFlat(pics.back(), kW, kH, kColours[i]);
  }
  start(pics, 1);
  EXPECT_TRUE(showsEverywhere(kColours[0]));  // the set-up's picture
  EXPECT_EQ(gHost->FLoader, nullptr);
  for (int expected : {1, 2, 0, 1}) {
    tick();
    EXPECT_EQ(gHost->FPicIndex, expected);
    EXPECT_TRUE(showsEverywhere(kColours[expected])) << "entry " << expected;
    EXPECT_TRUE(loaderStopped());
  }
}

TEST_F(Rotation, RandomOrderStaysInRangeAndShowsThePickedEntry) {
  std::vector<fs::path> pics;
  for (int i = 0; i < 5; ++i) {
    pics.push_back(file("r" + std::to_string(i) + ".rpt"));
    writeFlat(pics.back(), kW, kH, kColours[i]);
  }
  start(pics, 1, true, true);
  std::set<int> seen;
  for (int i = 0; i < 40; ++i) {
    tick();
    const int idx = gHost->FPicIndex;
    ASSERT_GE(idx, 0);
    ASSERT_LT(idx, 5);
    ASSERT_TRUE(showsEverywhere(kColours[idx])) << "tick " << i;
    seen.insert(idx);
  }
  EXPECT_GT(seen.size(), 2u);  // not stuck on one entry
}

TEST_F(Rotation, NothingHappensForTheBuiltInPictureOrTheDesktop) {
  std::vector<fs::path> pics = {file("a.rpt"), file("b.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[1], kW, kH, kColours[1]);
  start(pics, 1);
  for (int type : {1, 2}) {
    gHost->FSettings.BackType = type;
    gHost->TimerBackTimer();
    EXPECT_EQ(gHost->FLoader, nullptr);
    EXPECT_EQ(gHost->FPicIndex, 0);
  }
  EXPECT_EQ(log->size(), 0u);
}

// ------------------------------------------------------------ changing

TEST_F(Rotation, PixelTextureReplacesThePictureInOneHandOver) {
  std::vector<fs::path> pics = {file("a.rpt"), file("b.rpt"), file("c.rpt")};
  for (int i = 0; i < 3; ++i) writeFlat(pics[i], kW, kH, kColours[i]);
  start(pics, 1);
  tick();
  // The loader's creation reads the background once, then one copy in.
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ(gHost->FLoader->FMode, 1);
  EXPECT_TRUE(showsEverywhere(kColours[1]));
  tick();
  EXPECT_EQ(log->size(), 3u);
  EXPECT_TRUE(showsEverywhere(kColours[2]));
}

TEST_F(Rotation, BlockTextureFadesInOverTenHandOversAndSkipsTheColourKey) {
  const std::uint32_t oldColour = 0x204060;
  const std::uint32_t newColour = 0xF0C080;
  const std::uint32_t key = 0x650000;  // bytes 0, 0, 101 in memory order
  std::vector<fs::path> pics = {file("old.rpt"), file("new.rpt")};
  writeFlat(pics[0], kW, kH, oldColour);
  writeRpt(pics[1], kW, kH, [&](int x, int y) { return x == 5 && y == 7 ? key : newColour; });
  start(pics, 2);
  tick();
  // Creation read, ten fade steps, the final hand-over.
  ASSERT_EQ(log->size(), 12u);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::uint32_t expected = oldColour;
  for (int step = 1; step <= 11; ++step) {
    // What the background held before hand-over `step`: the state after
    // the previous one.
    const Access& a = log->entries[static_cast<std::size_t>(step)];
    EXPECT_EQ(a.before[7 * kW + 5], oldColour) << "key pixel before hand-over " << step;
    EXPECT_EQ(a.before[0], expected) << "before hand-over " << step;
    if (step <= 10) {
      const std::uint32_t rate = 25u * static_cast<std::uint32_t>(step) + 5u;  // 30, 55, ... 255
      std::uint32_t next = 0;
      for (int shift : {0, 8, 16}) {
        const std::uint32_t n = (newColour >> shift) & 0xFF;
        const std::uint32_t o = (expected >> shift) & 0xFF;
        next |= ((rate * n + (256 - rate) * o) >> 8) << shift;
      }
      expected = next;
    }
  }
  EXPECT_EQ(shown(0, 0), expected);
  EXPECT_EQ(shown(5, 7), oldColour);
  // Every access to the background happened on the main thread.
  for (const Access& a : log->entries) EXPECT_EQ(a.thread, mainThread);
  EXPECT_TRUE(loaderStopped());
}

TEST_F(Rotation, ADisplayThatLostItsWidthGetsTheWholePictureBack) {
  std::vector<fs::path> pics = {file("a.rpt"), file("b.rpt"), file("c.rpt")};
  for (int i = 0; i < 3; ++i) writeFlat(pics[i], kW, kH, kColours[i]);
  start(pics, 2);
  tick();
  ASSERT_TRUE(loaderStopped());
  gHost->FLoader->FDisplay->resize(1, kH);
  const std::size_t before = log->size();
  tick();
  ASSERT_EQ(log->size(), before + 11);
  // Already after the first step the display is whole and shows the new
  // picture (blended with itself).
  const Access& secondHandOver = log->entries[before + 1];
  for (std::uint32_t px : secondHandOver.before) ASSERT_EQ(px, kColours[2]);
  EXPECT_EQ(gHost->FLoader->FDisplay->width(), kW);
}

// ------------------------------------------------------------ fitting

struct FitCase {
  const char* name;
  std::int32_t pw, ph;
  bool stretch;
  ws::Rect picture;  // where the picture lands; black elsewhere
};

class RotationFit : public Rotation, public ::testing::WithParamInterface<FitCase> {};

TEST_P(RotationFit, PictureLandsInItsRectangleWithBlackMargins) {
  const FitCase& c = GetParam();
  const std::uint32_t colour = 0x5080B0;
  std::vector<fs::path> pics = {file("first.rpt"), file("pic.rpt")};
  writeFlat(pics[0], kW, kH, 0xFFFFFF);
  writeFlat(pics[1], c.pw, c.ph, colour);
  start(pics, 1, c.stretch);
  tick();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool inside =
          x >= c.picture.left && x < c.picture.right && y >= c.picture.top && y < c.picture.bottom;
      ASSERT_EQ(shown(x, y), inside ? colour : 0u) << c.name << " at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RotationFit,
                         ::testing::Values(
                             // 4:3 on 16:9: 64 - 40 * 36 / 30 = 16, bars of 8 left and right.
                             FitCase{"FourThreeProportional", 40, 30, false, {8, 0, 56, 36}},
                             FitCase{"FourThreeStretched", 40, 30, true, {0, 0, 64, 36}},
                             // 4:1 on 16:9: 36 - 16 * 64 / 64 = 20, bars of 10 top and bottom.
                             FitCase{"WideProportional", 64, 16, false, {0, 10, 64, 26}},
                             FitCase{"SameShapeProportional", 32, 18, false, {0, 0, 64, 36}}),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                           return std::string(info.param.name);
                         });

struct MarginCase {
  std::int32_t pw, ph, w, h;
  ws::Rect expected;
};

TEST(ProportionalRect, RoundsTheMarginHalfToEvenAndNeverOverflows) {
  const MarginCase cases[] = {
      {40, 30, 64, 36, {8, 0, 56, 36}},
      {1, 2, 4, 1, {2, 0, 2, 1}},   // 4 - 0.5 = 3.5 rounds to 4: margins of 2
      {2, 1, 1, 4, {0, 2, 1, 2}},   // the same across
      {3, 2, 7, 2, {2, 0, 5, 2}},   // 7 - 3 = 4
      {5, 4, 10, 4, {2, 0, 8, 4}},  // 10 - 5 = 5: margins of 2 (div truncates)
      // Products beyond 32 bits: 30000 * 160000 and 40000 * 90000.
      {40000, 30000, 160000, 90000, {20000, 0, 140000, 90000}},
      {32768, 1, 70000, 65536, {0, 32767, 70000, 32769}},
  };
  for (const MarginCase& c : cases) {
    EXPECT_EQ(ProportionalRect(c.pw, c.ph, c.w, c.h), c.expected)
        << c.pw << "x" << c.ph << " on " << c.w << "x" << c.h;
  }
}

// "rpr": a flat picture decoded at w x h that reports its own size as
// sw x sh, as decoders that scale down while decoding do. Five 32-bit
// values: sw, sh, w, h, colour.
plat::Image decodeRpr(std::span<const std::uint8_t> data, const std::string&, std::int32_t,
                      std::int32_t) {
  std::int32_t v[5];
  std::memcpy(v, data.data(), sizeof v);
  plat::Image img;
  img.sourceWidth = v[0];
  img.sourceHeight = v[1];
  img.width = v[2];
  img.height = v[3];
  img.pixels.assign(static_cast<std::size_t>(v[2]) * v[3], static_cast<std::uint32_t>(v[4]));
  return img;
}

struct RealSizeCase {
  const char* name;
  std::int32_t sw, sh;  // the picture's own size
  std::int32_t w, h;    // as decoded
  std::int32_t screenW, screenH;
  ws::Rect picture;
};

void PrintTo(const RealSizeCase& c, std::ostream* os) { *os << c.name; }

class LoaderFit : public ::testing::TestWithParam<RealSizeCase> {};

TEST_P(LoaderFit, ProportionsComeFromThePicturesOwnSizeNotTheReducedDecode) {
  const RealSizeCase& c = GetParam();
  nullplat::NullPlatform p{c.screenW, c.screenH};
  plat::registerPictureFormat("rpr", decodeRpr);
  TempDir scratch{"rp-fit"};
  const fs::path file = scratch.path / "pic.rpr";
  const std::int32_t colour = 0x5080B0;
  {
    const std::int32_t v[5] = {c.sw, c.sh, c.w, c.h, colour};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(v), sizeof v);
  }
  TLoadPic loader(true, c.screenW, c.screenH);
  loader.FFit = TBackFit::Proportional;
  bool shown = false;
  loader.FOnReady = [&shown](TLoadPic* l) {
    if (!l->FHandover) return;
    shown = true;
    l->suspend();
  };
  loader.SetFileName(file.string());
  loader.resume();
  plat::Application::instance().runQueuedUntil([&shown] { return shown; });
  ws::Bitmap& shownBitmap = *loader.FDisplay;
  const auto at = [&](int x, int y) {
    const std::uint8_t* px = shownBitmap.scanLine(y) + x * 3;
    return px[0] | (px[1] << 8) | (px[2] << 16);
  };
  const int midY = c.screenH / 2, midX = c.screenW / 2;
  for (int x = 0; x < c.screenW; ++x) {
    const bool inside = x >= c.picture.left && x < c.picture.right;
    ASSERT_EQ(at(x, midY), inside ? colour : 0) << c.name << " at x " << x;
  }
  for (int y = 0; y < c.screenH; ++y) {
    const bool inside = y >= c.picture.top && y < c.picture.bottom;
    ASSERT_EQ(at(midX, y), inside ? colour : 0) << c.name << " at y " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoaderFit,
    ::testing::Values(
        // Decoded at half size, 2001 x 1500, whose own fit has margins of
        // 239 and 1681.
        RealSizeCase{
            "Wide4001x3000AtHalf", 4001, 3000, 2001, 1500, 1920, 1080, {240, 0, 1680, 1080}},
        // Decoded at an eighth, 375 x 501: margins 556 / 1364 by that size.
        RealSizeCase{
            "Tall3000x4001AtAnEighth", 3000, 4001, 375, 501, 1920, 1080, {555, 0, 1365, 1080}},
        RealSizeCase{"NotReduced", 40, 30, 40, 30, 1920, 1080, {240, 0, 1680, 1080}}),
    [](const ::testing::TestParamInfo<RealSizeCase>& info) {
      return std::string(info.param.name);
    });

// ------------------------------------------------------------ failures

struct FailCase {
  const char* name;
  bool deleted;  // else the file is there but cannot be decoded
};

class RotationFailure : public Rotation, public ::testing::WithParamInterface<FailCase> {};

// A picture that cannot be shown costs no interval: the loader goes on to
// the next at once, on the same tick.
TEST_P(RotationFailure, BrokenEntryIsPassedOnTheSameTick) {
  const bool deleted = GetParam().deleted;
  std::vector<fs::path> pics = {file("a.rpt"), file("broken.rpt"), file("c.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[1], kW, kH, kColours[1]);
  writeFlat(pics[2], kW, kH, kColours[2]);
  start(pics, 1);
  // The saver is running when the entry goes bad.
  if (deleted) {
    fs::remove(pics[1]);
  } else {
    std::ofstream(pics[1], std::ios::binary) << "BAD";
  }
  const int callsBefore = decodeCalls("broken.rpt");
  tick();  // names entry 1, which fails: entry 2 shows
  EXPECT_EQ(gHost->FPicIndex, 2);
  EXPECT_TRUE(showsEverywhere(kColours[2]));
  EXPECT_EQ(log->size(), 2u);  // the loader's creation read it, one copy in
  EXPECT_TRUE(loaderStopped());
  tick();  // entry 0
  EXPECT_TRUE(showsEverywhere(kColours[0]));
  tick();  // entry 1 again: fails again, without a decode (the file is as it was)
  EXPECT_TRUE(showsEverywhere(kColours[2]));
  EXPECT_TRUE(loaderStopped());
  EXPECT_EQ(decodeCalls("broken.rpt") - callsBefore, deleted ? 0 : 1);
  // Nothing further happens between ticks.
  const std::size_t accesses = log->size();
  ASSERT_TRUE(p.ws.runFor(500));
  EXPECT_EQ(log->size(), accesses);
  EXPECT_EQ(decodeCalls("broken.rpt") - callsBefore, deleted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, RotationFailure,
                         ::testing::Values(FailCase{"Deleted", true},
                                           FailCase{"Undecodable", false}),
                         [](const ::testing::TestParamInfo<FailCase>& info) {
                           return std::string(info.param.name);
                         });

// A picture that failed is skipped without a decode while its file stays as
// it was, on the same ticks and with the same screen as a failed decode; a
// change of its size or of its modification time alone has it tried again.
// Each file says once why it is skipped.
TEST_F(Rotation, AFailedPictureIsNotDecodedAgainUntilItsFileChanges) {
  std::vector<fs::path> pics = {file("a.rpt"), file("broken.rpt"), file("c.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  std::ofstream(pics[1], std::ios::binary) << "BAD";
  writeFlat(pics[2], kW, kH, kColours[2]);
  start(pics, 1);
  std::vector<std::string> said;
  gHost->FFailures->FOut = [&said](const std::string& line) { said.push_back(line); };
  const int callsBefore = decodeCalls("broken.rpt");
  // One round: entry 1 (passed on to entry 2 on the same tick when it
  // fails), then entry 0.
  const auto turn = [&](bool fails, int decodes, const char* when) {
    SCOPED_TRACE(when);
    tick();
    EXPECT_EQ(decodeCalls("broken.rpt") - callsBefore, decodes);
    EXPECT_TRUE(loaderStopped());
    if (fails) {
      EXPECT_EQ(gHost->FPicIndex, 2);
      EXPECT_TRUE(showsEverywhere(kColours[2]));
    } else {
      EXPECT_EQ(gHost->FPicIndex, 1);
      EXPECT_TRUE(showsEverywhere(kColours[3]));
      tick();
      EXPECT_TRUE(showsEverywhere(kColours[2]));
    }
    tick();  // entry 0
    EXPECT_TRUE(showsEverywhere(kColours[0]));
  };
  turn(true, 1, "first turn: decoded, fails");
  turn(true, 1, "unchanged: skipped");
  turn(true, 1, "still unchanged");
  // Same bytes, a later modification time.
  fs::last_write_time(pics[1], fs::last_write_time(pics[1]) + std::chrono::seconds(2));
  turn(true, 2, "touched: decoded again, fails");
  turn(true, 2, "unchanged since");
  // Mended.
  writeFlat(pics[1], kW, kH, kColours[3]);
  turn(false, 3, "mended: shown");
  turn(false, 4, "a good picture is decoded every turn");
  const std::string line = "rainpond: " + pics[1].string() + ": skipped: broken on purpose";
  EXPECT_EQ(said, std::vector<std::string>{line});
}

// Three missing files before a good one cost nothing: the good one shows on
// the tick that named the first of them. With 1000 broken entries and one
// good picture the screen still changes at every tick.
TEST_F(Rotation, BrokenEntriesArePassedUntilOneShowsOnTheSameTick) {
  std::vector<fs::path> pics = {file("a.rpt"), file("gone1.rpt"), file("gone2.rpt"),
                                file("gone3.rpt"), file("e.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[4], kW, kH, kColours[4]);
  start(pics, 1);
  tick();
  EXPECT_EQ(gHost->FPicIndex, 4);
  EXPECT_TRUE(showsEverywhere(kColours[4]));
  tick();  // round over: entry 0 again
  EXPECT_TRUE(showsEverywhere(kColours[0]));
}

TEST_F(Rotation, AThousandBrokenEntriesStillChangeThePictureEveryTick) {
  writeFlat(file("good1.rpt"), kW, kH, kColours[1]);
  writeFlat(file("good2.rpt"), kW, kH, kColours[2]);
  std::ofstream(file("broken.rpt"), std::ios::binary) << "BAD";
  std::vector<std::string> list = {file("good1.rpt").string()};
  for (int i = 0; i < 500; ++i)
    list.push_back(file("missing" + std::to_string(i) + ".rpt").string());
  for (int i = 0; i < 500; ++i) list.push_back(file("broken.rpt").string());
  list.push_back(file("good2.rpt").string());
  for (const bool random : {false, true}) {
    SCOPED_TRACE(random ? "random" : "in order");
    TSettings s;
    s.DropScale = 1;
    s.RandomPlay = random;
    startWith(s, list);
    std::vector<std::string> said;
    gHost->FFailures->FOut = [&said](const std::string& line) { said.push_back(line); };
    for (int i = 0; i < 6; ++i) {
      tick();
      const bool one = showsEverywhere(kColours[1]), two = showsEverywhere(kColours[2]);
      EXPECT_TRUE(one || two) << "tick " << i;
      if (!random) {
        EXPECT_TRUE(i % 2 == 0 ? two : one) << "tick " << i;
      }
    }
    EXPECT_EQ(decodeCalls("broken.rpt") > 0, true);
    // Each broken file says once why, within the run's limit.
    EXPECT_LE(said.size(), std::size_t{TPictureFailures::kMaxSkipLines});
    gHost.reset();
  }
}

// A picture that could not be read (mode 000) is tried again once it can
// be: chmod moves its change time, though not its size or contents' time.
plat::Image decodeUnlessLocked(std::span<const std::uint8_t> data, const std::string& name,
                               std::int32_t w, std::int32_t h) {
  // As an unprivileged user's open would fail (the tests may run as root).
  if ((fs::status(name).permissions() & fs::perms::owner_write) == fs::perms::none)
    throw plat::PictureError(name + ": Permission denied");
  return decodeRpt(data, name, w, h);
}

TEST_F(Rotation, APictureThatCouldNotBeReadIsTriedAgainAfterAChmod) {
  plat::registerPictureFormat("rpl", decodeUnlessLocked);
  std::vector<fs::path> pics = {file("a.rpl"), file("locked.rpl")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[1], kW, kH, kColours[1]);
  fs::permissions(pics[1], fs::perms::none);
  start(pics, 1);
  tick();  // entry 1 cannot be read: entry 0 again
  EXPECT_TRUE(showsEverywhere(kColours[0]));
  tick();
  EXPECT_TRUE(showsEverywhere(kColours[0]));
  const std::optional<plat::FileStatus> before = plat::fileStatus(pics[1].string());
  ASSERT_TRUE(before);
  // chmod 644. The file system's clock may not have moved since the
  // failure (its ticks are milliseconds): wait until the change is seen.
  for (;;) {
    fs::permissions(pics[1], fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    const std::optional<plat::FileStatus> now = plat::fileStatus(pics[1].string());
    ASSERT_TRUE(now);
    EXPECT_EQ(now->size, before->size);
    EXPECT_EQ(now->modified, before->modified);
    if (now->changed != before->changed) break;
    fs::permissions(pics[1], fs::perms::none);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  tick();
  EXPECT_EQ(gHost->FPicIndex, 1);
  EXPECT_TRUE(showsEverywhere(kColours[1]));
}

// The same file under another identity (replaced by a copy that kept its
// size and times) is tried again.
TEST(PictureFailures, AFileReplacedUnderItsNameIsANewFile) {
  TempDir dir;
  const fs::path a = dir.path / "a.rpt", b = dir.path / "b.rpt";
  std::ofstream(a, std::ios::binary) << "BAD1";
  std::ofstream(b, std::ios::binary) << "BAD2";
  // Whole seconds: some file systems keep no finer times.
  const auto when = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(a));
  fs::last_write_time(a, when);
  fs::last_write_time(b, when);
  TPictureFailures failures;
  failures.FOut = nullptr;
  const std::optional<TFileStamp> stamp = StampOf(a.string());
  ASSERT_TRUE(stamp);
  failures.Failed(a.string(), stamp, "broken");
  EXPECT_TRUE(failures.KnownToFail(a.string(), *StampOf(a.string())));
  fs::rename(b, a);
  const std::optional<TFileStamp> replaced = StampOf(a.string());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, stamp->size);
  EXPECT_EQ(replaced->modified, stamp->modified);
  EXPECT_FALSE(failures.KnownToFail(a.string(), *replaced));
}

// ------------------------------------------------------------ folders

// A folder of the list stands for its pictures; one that goes away during
// the run drops its pictures without a word, and pictures added show in
// the next round.
TEST_F(Rotation, AFolderIsListedAgainEachRoundAndOneThatVanishesSaysNothing) {
  fs::create_directories(dir / "lib" / "sub");
  writeFlat(dir / "lib" / "1.rpt", kW, kH, kColours[0]);
  writeFlat(dir / "lib" / "2.rpt", kW, kH, kColours[1]);
  writeFlat(dir / "lib" / "sub" / "3.rpt", kW, kH, kColours[2]);
  TSettings s;
  s.DropScale = 1;
  startWith(s, {(dir / "lib").string()});
  std::vector<std::string> said;
  gHost->FFailures->FOut = [&said](const std::string& line) { said.push_back(line); };
  EXPECT_TRUE(showsEverywhere(kColours[0]));  // the first picture found
  EXPECT_TRUE(gHost->TimerBack.enabled());
  tick();
  EXPECT_TRUE(showsEverywhere(kColours[1]));
  EXPECT_EQ(gHost->FOrder->Count(), 3);
  // Mid-round: the subfolder goes, a picture comes.
  fs::remove_all(dir / "lib" / "sub");
  writeFlat(dir / "lib" / "0.rpt", kW, kH, kColours[3]);
  tick();  // 3.rpt is gone: the next round starts at once, listed again
  EXPECT_TRUE(showsEverywhere(kColours[3]));
  EXPECT_EQ(gHost->FOrder->Count(), 3);
  tick();
  EXPECT_TRUE(showsEverywhere(kColours[0]));
  tick();
  EXPECT_TRUE(showsEverywhere(kColours[1]));
  EXPECT_TRUE(said.empty()) << said.front();
  // The whole folder goes: nothing to show, nothing said, the screen stays.
  fs::remove_all(dir / "lib");
  tick();
  tick();
  EXPECT_TRUE(showsEverywhere(kColours[1]));
  EXPECT_TRUE(said.empty()) << said.front();
}

// ------------------------------------------------------------ shuffle

// Every picture once a round, never the same twice in a row across rounds;
// a full-screen run goes on where the last one stopped, a window does not
// keep its place.
TEST_F(Rotation, ShuffleShowsEachOnceARoundAndAFullScreenRunGoesOnWhereTheLastStopped) {
  fs::create_directories(dir / "lib");
  const int n = 5;
  for (int i = 0; i < n; ++i)
    writeFlat(dir / "lib" / (std::to_string(i) + ".rpt"), kW, kH, kColours[i]);
  const auto shownIndex = [&]() {
    for (int i = 0; i < n; ++i)
      if (showsEverywhere(kColours[i])) return i;
    return -1;
  };
  TSettings s;
  s.DropScale = 1;
  s.ShufflePlay = true;
  startWith(s, {(dir / "lib").string()}, true);
  std::vector<int> seen{shownIndex()};
  for (int i = 1; i < 3 * n; ++i) {
    tick();
    seen.push_back(shownIndex());
  }
  for (int round = 0; round < 3; ++round) {
    std::set<int> once(seen.begin() + round * n, seen.begin() + (round + 1) * n);
    EXPECT_EQ(once.size(), std::size_t(n)) << "round " << round;
  }
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << i;
  // Two into the fourth round, then the run ends.
  tick();
  tick();
  const std::optional<TShufflePosition> kept = LoadShufflePosition();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->shown, 2);
  EXPECT_EQ(kept->size, n);
  const std::vector<std::uint32_t> round = ShuffledRound(kept->seed, n);
  gHost.reset();

  // A window (or a preview, an off-screen run) neither resumes nor keeps.
  startWith(s, {(dir / "lib").string()}, false);
  tick();
  EXPECT_EQ(LoadShufflePosition(), kept);
  gHost.reset();

  // The next full-screen run starts with the round's third picture.
  startWith(s, {(dir / "lib").string()}, true);
  EXPECT_EQ(shownIndex(), static_cast<int>(round[2]));
  tick();
  EXPECT_EQ(shownIndex(), static_cast<int>(round[3]));
  EXPECT_EQ(LoadShufflePosition()->shown, 4);
}

// ------------------------------------------------------------ the blurred fill

// A portrait picture on a landscape screen: the picture itself in its
// proportional rectangle, the margins its own colours blurred and
// darkened; with BackStretch the fill is ignored.
TEST_F(Rotation, TheBlurredFillFillsTheMarginsWithThePictureDarkened) {
  // 9 x 36 on 64 x 36: the picture covers x 27 .. 36 (10 columns, the
  // margin rounded).
  writeRpt(file("portrait.rpt"), 9, 36, [](int x, int) { return x < 4 ? 0xC08040u : 0x2040F0u; });
  writeFlat(file("other.rpt"), kW, kH, kColours[0]);
  TSettings s;
  s.DropScale = 1;
  s.BackFill = true;
  s.BackStretch = false;
  startWith(s, {file("other.rpt").string(), file("portrait.rpt").string()});
  tick();
  const ws::Rect r = ProportionalRect(9, 36, kW, kH);
  ASSERT_EQ(r.left, 27);
  ASSERT_EQ(r.right, 37);
  for (int y = 0; y < kH; y += 7) {
    for (int x = r.left; x < r.left + 4; ++x) ASSERT_EQ(shown(x, y), 0xC08040u) << x << "," << y;
    for (int x = r.right - 4; x < r.right; ++x) ASSERT_EQ(shown(x, y), 0x2040F0u) << x << "," << y;
  }
  const auto channels = [](std::uint32_t c) {
    return std::array<int, 3>{int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF)};
  };
  for (const int x : {0, 5, 20, 40, 55, 63}) {
    const auto c = channels(shown(x, kH / 2));
    // Not black; no brighter than half of the picture's brightest.
    EXPECT_GT(c[0] + c[1] + c[2], 0) << x;
    EXPECT_LE(c[0], 0xC0 / 2 + 1) << x;
    EXPECT_LE(c[2], 0xF0 / 2 + 1) << x;
  }
  // The picture enlarged: its left colour on the left, its right on the right.
  EXPECT_GT(channels(shown(0, kH / 2))[0], channels(shown(63, kH / 2))[0]);
  EXPECT_LT(channels(shown(0, kH / 2))[2], channels(shown(63, kH / 2))[2]);
  gHost.reset();

  s.BackStretch = true;
  startWith(s, {file("other.rpt").string(), file("portrait.rpt").string()});
  tick();
  EXPECT_EQ(gHost->FLoader->FFit, TBackFit::Stretch);
  EXPECT_EQ(shown(0, 0), 0xC08040u);
}

TEST(BlurredFill, AFlatPictureGivesItsColourAtHalfItsLight) {
  plat::Picture flat;
  plat::Image img;
  img.width = 3;
  img.height = 12;
  img.pixels.assign(36, 0xC08040u);
  flat.assign(img);
  const plat::Image fill = MakeBlurredFill(flat, 160, 90);
  EXPECT_EQ(fill.width, 20);
  EXPECT_EQ(fill.height, 12);
  for (const std::uint32_t px : fill.pixels) ASSERT_EQ(px & 0xFFFFFF, 0x604020u);
}

// A picture refused for its memory or a crash of its decoder is not
// decoded again while its file stays the same; one that ran out of time is
// (a busy machine is no fault of the file). Each is said once.
int g_causeDecodes = 0;
plat::Image decodeWithCause(std::span<const std::uint8_t> data, const std::string& name,
                            std::int32_t, std::int32_t) {
  ++g_causeDecodes;
  using Cause = plat::PictureError::Cause;
  const char c = data.empty() ? '?' : static_cast<char>(data[0]);
  const Cause cause = c == 'T' ? Cause::Time : c == 'M' ? Cause::Memory : Cause::Crash;
  throw plat::PictureError(name + ": refused (" + c + ")", cause);
}

TEST(PictureFailures, WhatRanOutOfTimeIsTriedAgainWhatNeededTooMuchIsNot) {
  plat::registerPictureFormat("cause", &decodeWithCause);
  TempDir dir;
  TPictureFailures failures;
  std::vector<std::string> said;
  failures.FOut = [&said](const std::string& line) { said.push_back(line); };
  struct Case {
    char kind;
    int decodes;  // in three turns
  };
  for (const Case& c : {Case{'T', 3}, Case{'M', 1}, Case{'C', 1}}) {
    const std::string path = (dir.path / (std::string(1, c.kind) + ".cause")).string();
    std::ofstream(path) << c.kind;
    g_causeDecodes = 0;
    for (int turn = 0; turn < 3; ++turn) {
      plat::Picture pic;
      EXPECT_THROW(LoadPicture(pic, path, 40, 30, true, &failures), plat::PictureError);
    }
    EXPECT_EQ(g_causeDecodes, c.decodes) << c.kind;
  }
  EXPECT_EQ(said.size(), 3u);
}

TEST(PictureFailures, SaysOncePerFileAndAtMostAHundredLinesARun) {
  TPictureFailures failures;
  std::vector<std::string> said;
  failures.FOut = [&said](const std::string& line) { said.push_back(line); };
  // The path is said once, whether or not the error's text starts with it.
  failures.Failed("/p/a.jpg", std::nullopt, "/p/a.jpg: not a JPEG file");
  failures.Failed("/p/b.png", std::nullopt, "the file does not exist");
  failures.Failed("/p/a.jpg", std::nullopt, "/p/a.jpg: something else now");
  failures.Failed("/p/c: d.png", std::nullopt, "/p/c: d.png: the file is empty");
  EXPECT_EQ(said, (std::vector<std::string>{"rainpond: /p/a.jpg: skipped: not a JPEG file",
                                            "rainpond: /p/b.png: skipped: the file does not exist",
                                            "rainpond: /p/c: d.png: skipped: the file is empty"}));
  for (int i = 0; i < 300; ++i)
    failures.Failed("/q/" + std::to_string(i % 150) + ".png", std::nullopt, "broken");
  EXPECT_EQ(said.size(), std::size_t{TPictureFailures::kMaxSkipLines});
  EXPECT_EQ(said.back(), "rainpond: /q/96.png: skipped: broken");
}

TEST(PictureFailures, ALineIsOneLineWithoutControlCharactersAndALongPathShortened) {
  TPictureFailures failures;
  std::vector<std::string> said;
  failures.FOut = [&said](const std::string& line) { said.push_back(line); };
  // A file's name with an escape sequence and a newline, and a library's
  // text that ends in a newline.
  failures.Failed("/p/\x1b[2Jnew\nline.heic", std::nullopt,
                  "/p/\x1b[2Jnew\nline.heic: cannot decode (limit)\n");
  const std::string deep = "/" + std::string(400, 'd') + "/pic.png";
  failures.Failed(deep, std::nullopt, deep + ": broken");
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], "rainpond: /p/\\x1b[2Jnew\\nline.heic: skipped: cannot decode (limit)\\n");
  EXPECT_EQ(said[1], "rainpond: " + plat::shortPath(deep) + ": skipped: broken");
  EXPECT_LT(said[1].size(), 250u);
}

// ------------------------------------------------------------ closing

TEST_F(Rotation, NothingIsCopiedAfterTheHostClosesMidFade) {
  std::vector<fs::path> pics = {file("a.rpt"), file("b.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[1], kW, kH, kColours[1]);
  ws::WndClass cls;
  cls.name = "RotationCloser";
  cls.proc = closerProc;
  ASSERT_TRUE(ws::registerClass(cls));
  const ws::HWND closer = ws::createWindowEx(0, cls.name, "", 0, 0, 0, 1, 1, ws::kNoWindow);
  start(pics, 2);
  // During the third hand-over the saver window goes away.
  log->onAccess = [closer](std::size_t index) {
    if (index == 3) ws::postMessage(closer, kCloseHost, 0, 0);
  };
  tick();
  EXPECT_EQ(gHost->FBackBitmap, nullptr);
  EXPECT_FALSE(gHost->TimerBack.enabled());
  EXPECT_EQ(log->size(), 4u);  // creation read and three hand-overs
  EXPECT_TRUE(loaderStopped());
  ASSERT_TRUE(p.ws.runFor(5000));
  EXPECT_EQ(log->size(), 4u);
}

TEST_F(Rotation, TheHostsEndNeverWaitsForADecode) {
  blocking::reset();
  blocking::registerFormat();
  std::vector<fs::path> pics = {file("a.rpt"), file("slow.blk")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  blocking::writeFile(pics[1].string(), kColours[1]);
  start(pics, 2);
  // The tick names the slow picture; the loader sticks in its decode.
  gHost->TimerBackTimer();
  ASSERT_TRUE(blocking::waitEntered(1));
  // Before the fix the end joined the loader: the watchdog opens the gate
  // after a while so that the test ends either way.
  std::thread watchdog([] {
    if (!blocking::waitLeft(1, std::chrono::seconds(5))) blocking::release();
  });
  const int abandoned = plat::Thread::abandoned();
  gHost->FormClose();
  gHost.reset();
  const bool decodeDone = blocking::isOpen();
  EXPECT_FALSE(decodeDone) << "the host's end waited for the decode";
  EXPECT_EQ(plat::Thread::abandoned(), abandoned + (decodeDone ? 0 : 1));
  blocking::release();
  watchdog.join();
  EXPECT_TRUE(blocking::waitLeft(1));
  // The loader left behind ends without handing anything over, and the
  // loop does not wait for it.
  ASSERT_TRUE(p.ws.runFor(2000));
  EXPECT_EQ(log->size(), 1u);  // the loader's creation read only
}

TEST_F(Rotation, ALoaderBetweenPicturesIsStoppedAtOnce) {
  std::vector<fs::path> pics = {file("a.rpt"), file("b.rpt")};
  writeFlat(pics[0], kW, kH, kColours[0]);
  writeFlat(pics[1], kW, kH, kColours[1]);
  start(pics, 1);
  tick();
  ASSERT_TRUE(loaderStopped());
  const int abandoned = plat::Thread::abandoned();
  gHost.reset();
  EXPECT_EQ(plat::Thread::abandoned(), abandoned);
}

}  // namespace

// ------------------------------------------------------------ stress
// Many ticks over tiny, large, broken and missing pictures in random order,
// in both textures, with the host closing in the middle of a fade. Run
// under ThreadSanitizer by the tsan stage.
class RotationStress : public Rotation {};

TEST_F(RotationStress, ManyTicksMixedPicturesAndACloseMidFade) {
  std::vector<fs::path> pics = {file("tiny.rpt"),    file("bad.rpt"),   file("screen.rpt"),
                                file("missing.rpt"), file("large.rpt"), file("odd.rpt")};
  writeFlat(pics[0], 1, 1, 0x123456);
  std::ofstream(pics[1], std::ios::binary) << "BAD";
  writeRpt(pics[2], kW, kH,
           [](int x, int y) { return static_cast<std::uint32_t>(x * 4 + y * 0x400); });
  writeRpt(pics[4], 300, 170,
           [](int x, int y) { return static_cast<std::uint32_t>((x ^ y) * 0x10101); });
  writeRpt(pics[5], 13, 7, [](int x, int y) { return x == y ? 0x650000u : 0x808080u; });
  ws::WndClass cls;
  cls.name = "RotationStressCloser";
  cls.proc = closerProc;
  ASSERT_TRUE(ws::registerClass(cls));
  const ws::HWND closer = ws::createWindowEx(0, cls.name, "", 0, 0, 0, 1, 1, ws::kNoWindow);

  for (int round = 0; round < 6; ++round) {
    // A different entry first each round (some cannot be shown at set-up).
    std::rotate(pics.begin(), pics.begin() + 2, pics.end());
    start(pics, 1 + round % 2, round % 3 == 0, true);
    plat::randSeed(static_cast<std::uint32_t>(round + 1));  // reproducible picks
    for (int i = 0; i < 40; ++i) tick();
    // Close during the next fade's (or change's) second copy.
    const std::size_t closeAt = log->size() + 2;
    log->onAccess = [closer, closeAt](std::size_t index) {
      if (index == closeAt) ws::postMessage(closer, kCloseHost, 0, 0);
    };
    // Random picks may land on the broken entries for a while; a change
    // that shows comes within a few ticks.
    for (int i = 0; i < 100 && gHost->TimerBack.enabled(); ++i) ASSERT_TRUE(p.ws.runFor(1000));
    EXPECT_FALSE(gHost->TimerBack.enabled());
    EXPECT_LE(log->size(), closeAt + 1);
    gHost.reset();  // stops the loader
  }
}
