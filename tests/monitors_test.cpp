// Several monitors on the null window system: the ponds of a full-screen
// run (one across all, one on each, the main one only), which picture lands
// on which monitor and how it is fitted there, the rain on every pond, one
// put of the window per render tick, sounds from one pond, monitors that go
// and come during a run, and --layout of the off-screen runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "effect/UMain.h"
#include "platform/application.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/services.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "saver/ScreenSaver.h"
#include "saver/snapshot.h"
#include "settings/RunOverrides.h"
#include "settings/Settings.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kRun = ModeByte(SaverMode::Run);
constexpr std::uint8_t kPreview = ModeByte(SaverMode::Preview);

// "mpt": width, height (4 bytes each, little-endian), then one colour for
// every pixel.
plat::Image decodeMpt(std::span<const std::uint8_t> data, const std::string& name, std::int32_t,
                      std::int32_t) {
  if (data.size() < 12) throw plat::PictureError(name + ": too short");
  plat::Image img;
  std::uint32_t colour = 0;
  std::memcpy(&img.width, data.data(), 4);
  std::memcpy(&img.height, data.data() + 4, 4);
  std::memcpy(&colour, data.data() + 8, 4);
  img.pixels.assign(static_cast<std::size_t>(img.width) * img.height, colour);
  return img;
}

void writeMpt(const fs::path& p, std::int32_t w, std::int32_t h, std::uint32_t colour) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&w), 4);
  out.write(reinterpret_cast<const char*>(&h), 4);
  out.write(reinterpret_cast<const char*>(&colour), 4);
}

std::uint32_t pixel(const ws::PixelSurface& s, std::int32_t x, std::int32_t y) {
  return *reinterpret_cast<const std::uint32_t*>(s.row(y) + std::ptrdiff_t(x) * 4) & 0xFFFFFF;
}
std::uint32_t pixel(ws::Bitmap& b, std::int32_t x, std::int32_t y) {
  return pixel(b.surface(), x, y);
}

// Three monitors of three shapes; the primary one is not the leftmost.
//   A 64x48 (4:3) at (0, 10), B 96x54 (16:9, primary) at (64, 0),
//   C 36x64 (9:16) at (160, 0). The virtual screen is 196x64.
const ws::Monitor kA{{0, 10, 64, 58}, false};
const ws::Monitor kB{{64, 0, 160, 54}, true};
const ws::Monitor kC{{160, 0, 196, 64}, false};

const std::uint32_t kColours[] = {0x2040C0, 0xC04020, 0x20C040, 0xC0C020, 0x808080};

class Monitors : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::registerPictureDecoders();
    plat::registerPictureFormat("mpt", decodeMpt);
    Settings = TSettings{};
    BackPicList.clear();
    p.ws.setMonitors({kA, kB, kC});
  }
  void TearDown() override {
    if (window != 0) ws::destroyWindow(window);
    frame.reset();
  }

  // The user's pictures: 16:9, 4:3, 9:16 and 1:1, each of one colour.
  std::vector<std::string> pictures() {
    const std::int32_t sizes[][2] = {{160, 90}, {160, 120}, {90, 160}, {100, 100}};
    std::vector<std::string> list;
    for (int i = 0; i < 4; ++i) {
      const fs::path f = dir.path / ("p" + std::to_string(i) + ".mpt");
      writeMpt(f, sizes[i][0], sizes[i][1], kColours[i]);
      list.push_back(f.string());
    }
    return list;
  }

  // Pictures on a pond for each monitor, changed every `interval` seconds,
  // each new one shown at once (without a fade).
  static TSettings picturesOnEachPond(std::int32_t interval) {
    TSettings s;
    s.MonitorMode = kMonitorsEach;
    s.BackType = kBackPictures;
    s.DropScale = 1;
    s.BackInterval = interval;
    return s;
  }

  // Stores `s` and starts a full-screen run as the saver frame does, in
  // `mode` with the command line's `run`.
  void start(TSettings s, const std::vector<std::string>& list, std::uint8_t mode = kRun,
             TRunOverrides run = {}, bool sounds = false) {
    if (!sounds) s.SndThunder = s.SndBird = false;
    SaveSettings(s, list);
    frame = std::make_unique<TSaverFrame>();
    frame->Mode = mode == kRun ? SaverMode::Run : SaverMode::Preview;
    frame->OnCreate = [run](ws::HWND w, std::uint8_t m) -> std::unique_ptr<plat::Form> {
      return CreateEffect(w, m, run);
    };
    frame->OnDestroy = &DestroyEffect;
    frame->OnDisplayChange = &DisplayChangeEffect;
    window = frame->CreateSaverWindow(0);
    ASSERT_NE(window, 0u);
    host = dynamic_cast<TFMain*>(frame->Host.get());
    ASSERT_NE(host, nullptr);
    // The first pictures are handed over.
    ASSERT_TRUE(p.ws.runFor(0));
  }

  // The ponds in the order they were dealt: the leader, then those it leads.
  std::vector<TFMain*> ponds() const {
    std::vector<TFMain*> out{host};
    for (const auto& led : host->FPonds) out.push_back(led.get());
    return out;
  }

  // Each pond without rain or sailer, its water flat: the frame is then the
  // background as it is.
  void calm() {
    for (TFMain* pond : ponds()) {
      pond->TimerRain.setEnabled(false);
      pond->TimerFish.setEnabled(false);
      pond->ClearHeightMaps();
    }
  }

  nullplat::NullPlatform p{196, 64};
  TempDir dir{"rp-monitors"};
  std::unique_ptr<TSaverFrame> frame;
  ws::HWND window = 0;
  TFMain* host = nullptr;
};

// ------------------------------------------------------------ the ponds' order

struct LayoutCase {
  const char* name;
  std::vector<ws::Monitor> monitors;
  ws::Point origin;
  ws::Rect client;
  std::vector<ws::Rect> ponds;
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PondLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PondLayout, PrimaryFirstThenLeftToRightTopToBottomClippedToTheWindow) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(PondRects(c.monitors, c.origin, c.client), c.ponds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PondLayout,
    ::testing::Values(
        LayoutCase{"PrimaryInTheMiddle",
                   {kC, kA, kB},
                   {0, 0},
                   {0, 0, 196, 64},
                   {kB.rect, kA.rect, kC.rect}},
        LayoutCase{
            "NoPrimaryNamed",
            {{{100, 0, 200, 50}, false}, {{0, 50, 100, 100}, false}, {{0, 0, 100, 50}, false}},
            {0, 0},
            {0, 0, 200, 100},
            {{0, 0, 100, 50}, {0, 50, 100, 100}, {100, 0, 200, 50}}},
        // Windows: a monitor left of the primary one has negative
        // coordinates; the window starts at the virtual screen's left.
        LayoutCase{"LeftOfThePrimary",
                   {{{0, 0, 1920, 1080}, true}, {{-1080, -840, 0, 1080}, false}},
                   {-1080, -840},
                   {0, 0, 3000, 1920},
                   {{1080, 840, 3000, 1920}, {0, 0, 1080, 1920}}},
        LayoutCase{
            "MirrorsShareOnePond",
            {{{0, 0, 800, 600}, true}, {{0, 0, 800, 600}, false}, {{800, 0, 1600, 600}, false}},
            {0, 0},
            {0, 0, 1600, 600},
            {{0, 0, 800, 600}, {800, 0, 1600, 600}}},
        LayoutCase{"ClippedToTheWindow",
                   {{{0, 0, 800, 600}, true}, {{800, 0, 1600, 600}, false}},
                   {0, 0},
                   {0, 0, 1000, 500},
                   {{0, 0, 800, 500}, {800, 0, 1000, 500}}},
        LayoutCase{"NoneInsideTheWindowIsTheWholeWindow",
                   {{{5000, 0, 5800, 600}, true}},
                   {0, 0},
                   {0, 0, 640, 480},
                   {{0, 0, 640, 480}}},
        LayoutCase{"ExtremeNumbersDoNotOverflow",
                   {{{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, true}},
                   {INT32_MAX, INT32_MAX},
                   {0, 0, 640, 480},
                   {{0, 0, 640, 480}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ a pond on each

// Each monitor its own pond, sized to it; the pictures are dealt out in
// turn (primary first, then left to right), each fitted to its own monitor,
// and each rotation tick gives every monitor the next one.
TEST_F(Monitors, EachMonitorTakesThePicturesInTurnFittedToItself) {
  TSettings s = picturesOnEachPond(1);
  s.BackStretch = false;
  s.EffSailer = false;
  start(s, pictures());
  calm();
  const std::vector<TFMain*> all = ponds();
  ASSERT_EQ(all.size(), 3u);
  const ws::Monitor order[] = {kB, kA, kC};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i]->Width, order[i].rect.width());
    EXPECT_EQ(all[i]->Height, order[i].rect.height());
    EXPECT_EQ(all[i]->FHeightA.size(), std::size_t(all[i]->Width) * all[i]->Height);
    EXPECT_EQ(all[i]->TargetRect, order[i].rect);
    // Each shape met its own picture: 16:9, 4:3, 9:16, with no margin.
    ASSERT_TRUE(all[i]->FBackBitmap);
    EXPECT_EQ(pixel(*all[i]->FBackBitmap, 0, 0), kColours[i]);
    EXPECT_EQ(pixel(*all[i]->FBackBitmap, all[i]->Width / 2, all[i]->Height / 2), kColours[i]);
  }

  // One tick: the primary takes picture 3 (1:1: margins left and right),
  // A picture 0 (16:9 on 4:3: margins above and below), C picture 1 (4:3 on
  // 9:16: margins above and below).
  ASSERT_TRUE(p.ws.runFor(1000));
  ASSERT_TRUE(p.ws.runFor(100));
  const std::uint32_t next[] = {kColours[3], kColours[0], kColours[1]};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ws::Bitmap& back = *all[i]->FBackBitmap;
    EXPECT_EQ(pixel(back, all[i]->Width / 2, all[i]->Height / 2), next[i]);
    EXPECT_EQ(pixel(back, 0, 0), 0u) << "no margin where the shapes differ";
  }
  EXPECT_EQ(pixel(*all[0]->FBackBitmap, all[0]->Width / 2, 0), kColours[3]);
  EXPECT_EQ(pixel(*all[1]->FBackBitmap, 0, all[1]->Height / 2), kColours[0]);

  // The window: each pond at its monitor's place, black between them.
  ASSERT_TRUE(p.ws.runFor(60));
  const ws::PixelSurface shown = p.ws.windowSurface(window);
  EXPECT_EQ(pixel(shown, kB.rect.left + 48, 27), kColours[3]);
  EXPECT_EQ(pixel(shown, 32, 34), kColours[0]);
  EXPECT_EQ(pixel(shown, 178, 32), kColours[1]);
  EXPECT_EQ(pixel(shown, 10, 2), 0u) << "above monitor A, where no monitor is";
  EXPECT_EQ(pixel(shown, 100, 60), 0u) << "below monitor B";
}

// As many pictures as monitors, in list order: every change still gives
// every monitor another picture (a plain deal would give each its own
// again for ever).
TEST_F(Monitors, AsManyPicturesAsMonitorsStillChangeEveryMonitor) {
  TSettings s = picturesOnEachPond(1);
  std::vector<std::string> three = pictures();
  three.pop_back();
  start(s, three);
  calm();
  const auto shown = [this] {
    std::vector<std::uint32_t> out;
    for (TFMain* pond : ponds())
      out.push_back(pixel(*pond->FBackBitmap, pond->Width / 2, pond->Height / 2));
    return out;
  };
  std::vector<std::uint32_t> before = shown();
  EXPECT_EQ(before, (std::vector<std::uint32_t>{kColours[0], kColours[1], kColours[2]}));
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(p.ws.runFor(1000));
    ASSERT_TRUE(p.ws.runFor(100));
    const std::vector<std::uint32_t> now = shown();
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_NE(now[i], before[i]) << "pond " << i;
    before = now;
  }
}

// In random order every pond still asks the one order for its picture.
TEST_F(Monitors, RandomOrderDealsEveryPondAPictureOfTheList) {
  TSettings s = picturesOnEachPond(1);
  s.RandomPlay = true;
  start(s, pictures());
  for (int tick = 0; tick < 5; ++tick) {
    ASSERT_TRUE(p.ws.runFor(1000));
    for (TFMain* pond : ponds()) {
      EXPECT_GE(pond->FPicIndex, 0);
      EXPECT_LT(pond->FPicIndex, 4);
    }
  }
}

// The colour in the middle of each pond's background, in the ponds' order.
std::vector<std::uint32_t> middles(const std::vector<TFMain*>& ponds) {
  std::vector<std::uint32_t> out;
  for (TFMain* pond : ponds)
    out.push_back(pixel(*pond->FBackBitmap, pond->Width / 2, pond->Height / 2));
  return out;
}

// Shuffled, the ponds share the run's one order: each picture once a
// round across all of them. Six pictures on three ponds are one round over
// the first deal and one change; three on three are a whole round at every
// change (the "one further on" of list order must not cut a shuffled round).
class ShuffledMonitors : public Monitors, public ::testing::WithParamInterface<int> {};

TEST_P(ShuffledMonitors, PondsShareOneRound) {
  const int count = GetParam();
  TSettings s = picturesOnEachPond(1);
  s.BackStretch = true;
  s.ShufflePlay = true;
  std::vector<std::string> list;
  std::vector<std::uint32_t> colours;
  for (int i = 0; i < count; ++i) {
    const fs::path f = dir.path / ("s" + std::to_string(i) + ".mpt");
    colours.push_back(0x102030u + 0x200000u * static_cast<std::uint32_t>(i));
    writeMpt(f, 40, 40, colours.back());
    list.push_back(f.string());
  }
  start(s, list);
  calm();
  std::vector<std::uint32_t> seen = middles(ponds());
  ASSERT_EQ(seen.size(), 3u);
  for (int tick = 0; tick < 3; ++tick) {
    ASSERT_TRUE(p.ws.runFor(1000));
    ASSERT_TRUE(p.ws.runFor(100));
    const std::vector<std::uint32_t> now = middles(ponds());
    if (count == 3) {
      std::vector<std::uint32_t> sorted = now;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, colours) << "tick " << tick;
    } else if (tick == 0) {
      seen.insert(seen.end(), now.begin(), now.end());
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, colours);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ShuffledMonitors, ::testing::Values(6, 3));

// A picture dealt to one pond that cannot be shown: that pond goes on
// through the run's order, and every pond shows a picture of its own.
TEST_F(Monitors, APondDealtABrokenPicturePassesOnThroughTheOrder) {
  TSettings s = picturesOnEachPond(5);
  s.BackStretch = true;
  std::vector<std::string> list;
  for (int i = 0; i < 5; ++i) {
    const fs::path f = dir.path / ("b" + std::to_string(i) + ".mpt");
    if (i == 1)
      std::ofstream(f) << "short";  // the second pond's first: no picture
    else
      writeMpt(f, 40, 40, kColours[i]);
    list.push_back(f.string());
  }
  start(s, list);
  calm();
  const std::vector<std::uint32_t> shown = middles(ponds());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], kColours[0]);
  // The second pond passed over the broken one to the order's next; the
  // third was dealt the one after (which of the two each took depends on
  // when the second pond's decode failed).
  std::vector<std::uint32_t> rest{shown[1], shown[2]};
  std::sort(rest.begin(), rest.end());
  std::vector<std::uint32_t> expected{kColours[2], kColours[3]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rest, expected);
}

// Rain falls on every pond by its own size, the sailer on each, and the
// window gets one put per render tick; sounds come from the first pond.
TEST_F(Monitors, EveryPondRainsAndTheWindowIsPutOncePerTick) {
  TSettings s;
  s.MonitorMode = kMonitorsEach;
  s.DropScale = 2;
  s.DropNums = 40;
  s.EffSailer = true;
  start(s, {}, kRun, {}, true);
  const std::vector<TFMain*> all = ponds();
  EXPECT_NE(host->DXSound1, nullptr);
  EXPECT_TRUE(host->TimeThunder.enabled());
  ASSERT_EQ(all.size(), 3u);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_FALSE(all[i]->Timer1.enabled()) << "a led pond renders on the leader's tick";
    EXPECT_FALSE(all[i]->TimerBack.enabled());
    EXPECT_FALSE(all[i]->TimerRain.enabled()) << "a led pond rains on the leader's tick";
    EXPECT_FALSE(all[i]->TimerFish.enabled());
    EXPECT_FALSE(all[i]->TimeThunder.enabled());
    EXPECT_FALSE(all[i]->TimeBird.enabled());
    EXPECT_EQ(all[i]->DXSound1, nullptr) << "a led pond opened a sound device";
    EXPECT_EQ(all[i]->TargetDC, nullptr) << "a led pond puts nothing itself";
  }
  EXPECT_TRUE(all[0]->Timer1.enabled());
  EXPECT_EQ(all[0]->Timer1.interval(), 50u);

  // Each pond's own sailer moves on each 10 ms tick.
  std::vector<ws::Point> sailers;
  for (TFMain* pond : all) sailers.push_back({pond->FSailX, pond->FSailY});
  ASSERT_TRUE(p.ws.runFor(10));
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_NE((ws::Point{all[i]->FSailX, all[i]->FSailY}), sailers[i]) << i;
  const int before = p.ws.blitCount();
  ASSERT_TRUE(p.ws.runFor(1000));
  EXPECT_EQ(p.ws.blitCount() - before, 20) << "one put of the window per 50 ms tick";
  for (TFMain* pond : all) {
    const bool wet = std::any_of(pond->FHeightA.begin(), pond->FHeightA.end(),
                                 [](std::int32_t v) { return v != 0; });
    EXPECT_TRUE(wet) << "no rain on the " << pond->Width << "x" << pond->Height << " pond";
  }
  // Each pond's sailer stays inside its own pond.
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_LE(all[i]->FSailX, all[i]->Width / 2 + 3) << i;
    EXPECT_LE(all[i]->FSailY, all[i]->Height / 2 + 3) << i;
  }
}

// The main monitor only: one pond on the primary (not the leftmost), the
// other monitors black, and nothing done for them.
TEST_F(Monitors, MainShowsThePrimaryOnlyAndLeavesTheOthersBlack) {
  TSettings s;
  s.MonitorMode = kMonitorsMain;
  s.BackType = kBackPictures;
  s.DropScale = 1;
  start(s, pictures());
  calm();
  EXPECT_TRUE(host->FPonds.empty());
  EXPECT_EQ(host->Width, kB.rect.width());
  EXPECT_EQ(host->Height, kB.rect.height());
  EXPECT_EQ(host->FHeightA.size(), std::size_t(96) * 54);
  const int before = p.ws.blitCount();
  ASSERT_TRUE(p.ws.runFor(600));
  EXPECT_EQ(p.ws.blitCount() - before, 10);
  const ws::PixelSurface shown = p.ws.windowSurface(window);
  EXPECT_EQ(pixel(shown, 100, 20), kColours[0]);
  EXPECT_EQ(pixel(shown, 30, 30), 0u) << "monitor A is not black";
  EXPECT_EQ(pixel(shown, 178, 30), 0u) << "monitor C is not black";
}

// A preview, a windowed run and one in another program's window are one
// pond in their window whatever the setting says; so is span.
TEST_F(Monitors, OnePondWhereTheRunIsNotFullScreenOrSpans) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool onePond;
    std::int32_t monitors;
  };
  for (const Case& c : {Case{"preview", kPreview, false, kMonitorsEach},
                        Case{"window of its own", kRun, true, kMonitorsEach},
                        Case{"span", kRun, false, kMonitorsSpan}}) {
    SCOPED_TRACE(c.name);
    TSettings s;
    s.MonitorMode = c.monitors;
    TRunOverrides run;
    run.OnePond = c.onePond;
    SaveSettings(s, {});
    ws::WndClass cls;
    cls.name = "MonitorsOnePond";
    cls.proc = &ws::defWindowProc;
    ASSERT_TRUE(ws::registerClass(cls));
    const ws::HWND target =
        ws::createWindowEx(0, "MonitorsOnePond", "x", ws::WS_POPUP, 0, 0, 196, 64, 0);
    ASSERT_NE(target, 0u);
    std::unique_ptr<TFMain> one = CreateEffect(target, c.mode, run);
    EXPECT_TRUE(one->FPonds.empty());
    EXPECT_EQ(one->Width, 196);
    EXPECT_EQ(one->Height, 64);
    DestroyEffect(one.get(), target, c.mode);
    one.reset();
    ws::destroyWindow(target);
  }
}

// ------------------------------------------------------------ monitors that change

// A monitor unplugged during a run: its pond goes, the others stay where
// they are; plugged in again it gets a pond of its own with the next
// picture. The rotation goes on through it all.
TEST_F(Monitors, PondsFollowAMonitorRemovedAndAddedDuringARun) {
  TSettings s = picturesOnEachPond(1);
  start(s, pictures());
  ASSERT_EQ(ponds().size(), 3u);
  TFMain* first = host;
  TFMain* a = host->FPonds[0].get();

  // C goes: the virtual screen shrinks to 160 wide and the window with it.
  p.ws.setMonitors({kA, kB});
  ASSERT_TRUE(p.ws.runFor(100));
  ASSERT_EQ(ponds().size(), 2u);
  EXPECT_EQ(host, first);
  EXPECT_EQ(host->FPonds[0].get(), a) << "the pond of a monitor that stays is kept";
  EXPECT_EQ(host->TargetRect, kB.rect);
  EXPECT_EQ(a->TargetRect, kA.rect);
  EXPECT_EQ(p.ws.window(window)->rect.width(), 160);
  EXPECT_EQ(host->FRetiredPonds.size(), 1u);
  ASSERT_TRUE(p.ws.runFor(2100));  // two rotations and their renders

  // The primary moves to the left: the ponds are dealt again in order.
  p.ws.setMonitors({{kA.rect, true}, {kB.rect, false}});
  ASSERT_TRUE(p.ws.runFor(100));
  EXPECT_EQ(host->TargetRect, kA.rect);
  EXPECT_EQ(host->Width, 64);
  EXPECT_EQ(host->FPonds[0]->TargetRect, kB.rect);
  EXPECT_EQ(host->FPonds[0]->Width, 96);

  // C comes back, and a pond is made for it with the next picture of the
  // run's one order: the one after the last dealt, which went to the last
  // pond.
  const std::int32_t next = (host->FPonds[0]->FPicIndex + 1) % 4;
  p.ws.setMonitors({kA, kB, kC});
  ASSERT_TRUE(p.ws.runFor(100));
  ASSERT_EQ(ponds().size(), 3u);
  EXPECT_EQ(host->FPonds[1]->TargetRect, kC.rect);
  EXPECT_EQ(host->FPonds[1]->FPicIndex, next);
  ASSERT_TRUE(p.ws.runFor(2000));
  EXPECT_THAT(p.ws.messageBoxes(), ::testing::IsEmpty());
}

// The main monitor's pond follows the primary when another becomes it.
TEST_F(Monitors, MainFollowsThePrimary) {
  TSettings s;
  s.MonitorMode = kMonitorsMain;
  start(s, {});
  EXPECT_EQ(host->TargetRect, kB.rect);
  p.ws.setMonitors({kA, {kB.rect, false}, {kC.rect, true}});
  ASSERT_TRUE(p.ws.runFor(200));
  EXPECT_EQ(host->TargetRect, kC.rect);
  EXPECT_EQ(host->Width, 36);
  EXPECT_EQ(host->Height, 64);
  const ws::PixelSurface shown = p.ws.windowSurface(window);
  EXPECT_EQ(pixel(shown, 100, 20), 0u) << "the old primary was not made black";
}

// ------------------------------------------------------------ --layout

struct LayoutTextCase {
  const char* text;
  std::vector<ws::Monitor> monitors;  // empty: refused
};
void PrintTo(const LayoutTextCase& c, std::ostream* os) { *os << c.text; }
class LayoutText : public ::testing::TestWithParam<LayoutTextCase> {};

TEST_P(LayoutText, ReadsMonitorsOrSaysWhy) {
  const LayoutTextCase& c = GetParam();
  std::string why;
  const auto got = offscreen::ParseLayout(c.text, 16384, std::int64_t{1} << 24, why);
  if (c.monitors.empty()) {
    EXPECT_FALSE(got);
    EXPECT_FALSE(why.empty());
  } else {
    ASSERT_TRUE(got) << why;
    EXPECT_EQ(*got, c.monitors);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutText,
    ::testing::Values(LayoutTextCase{"1920x1080+0+0,1080x1920+1920+0",
                                     {{{0, 0, 1920, 1080}, true}, {{1920, 0, 3000, 1920}, false}}},
                      LayoutTextCase{"800x600+0+0,800x600+800+0*",
                                     {{{0, 0, 800, 600}, false}, {{800, 0, 1600, 600}, true}}},
                      LayoutTextCase{"640X480+10+20", {{{10, 20, 650, 500}, true}}},
                      LayoutTextCase{"800x600+0+0*,800x600+800+0*", {}},
                      LayoutTextCase{"800x600", {}}, LayoutTextCase{"800x600+0", {}},
                      LayoutTextCase{"0x600+0+0", {}}, LayoutTextCase{"800x600+-5+0", {}},
                      LayoutTextCase{"800x600+0+0,", {}}, LayoutTextCase{"", {}},
                      LayoutTextCase{"16384x16384+0+0", {}},
                      LayoutTextCase{"4096x4096+0+0,1x1+16384+0", {}}));

}  // namespace
