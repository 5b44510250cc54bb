// The effect host on the null window system: set-up from the settings, the
// first background, the clocks (render, rain, sailer, rotation, sounds),
// close, and the --snapshot entry point.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.h"
#include "effect/ULoadPic.h"
#include "effect/UMain.h"
#include "platform/application.h"
#include "platform/command_line.h"
#include "platform/form.h"
#include "platform/null/null.h"
#include "platform/picture_writers.h"
#include "platform/pictures.h"
#include "platform/process.h"
#include "platform/screenshot.h"
#include "platform/services.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "platform/ws.h"
#include "saver/ScreenSaver.h"
#include "saver/snapshot.h"
#include "settings/Settings.h"
#include "tests/support/blocking_decoder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Runs the effect on a simulated desktop whose clock moves when a test tells it to, so tick counts
// and pixels can be compared exactly. A test stores settings, start() makes a window, and hostProc
// hands its messages to the effect, which fills the globals Settings, DrawTarget and FMain that
// the checks read. A second path swaps in a host that logs its drops through a hook run at window
// creation. Settings must be stored before the window is made, and FMain must be released before
// the fixture's window system and drop log go away. Snapshot tests go through RunSnapshot or
// runEffect instead.
constexpr std::uint8_t kChangePassword = ModeByte(SaverMode::ChangePassword);
constexpr std::uint8_t kPreview = ModeByte(SaverMode::Preview);
constexpr std::uint8_t kRun = ModeByte(SaverMode::Run);

// Every Drop the host makes, with the virtual time it was made at.
struct DropCall {
  // Virtual milliseconds, which lets a drop be matched to the tick that made it: with a 50 ms rain
  // clock, a drop 150 ms after the start belongs to the third tick.
  std::uint64_t time;
  std::int32_t x, y, radius, strength;
};

// Bounds the log as well as the time: a tick that loops for ever would otherwise fill the memory
// before the virtual clock could move on and end the test.
constexpr std::size_t kDropCap = 1'000'000;

// The host under test: made for a window of the test's (owned here), or
// by the frame of a whole run (owned there, lent here for the run).
class HostSlot {
 public:
  HostSlot& operator=(std::unique_ptr<TFMain> host) {
    owned_ = std::move(host);
    current_ = owned_.get();
    return *this;
  }
  void lend(TFMain* host) {
    owned_.reset();
    current_ = host;
  }
  void reset() {
    owned_.reset();
    current_ = nullptr;
  }
  TFMain* get() const { return current_; }
  TFMain* operator->() const { return current_; }
  explicit operator bool() const { return current_ != nullptr; }
  friend bool operator==(const HostSlot& slot, std::nullptr_t) { return slot.current_ == nullptr; }

 private:
  std::unique_ptr<TFMain> owned_;
  TFMain* current_ = nullptr;
};
HostSlot gHost;

// The real host, with its drops observed.
class ObservedHost : public TFMain {
 public:
  // Takes the place of the host CreateEffect just made, on its target with
  // its settings and pictures.
  ObservedHost(nullplat::NullWindowSystem& system, std::vector<DropCall>& log, const TFMain& made)
      : TFMain(made.FDrawTarget, made.FSettings, made.FPicList), system_(system), log_(log) {}
  void Drop(std::int32_t x, std::int32_t y, std::int32_t radius, std::int32_t strength) override {
    // A rain tick that would never end in practice fails the test and ends
    // the tick (the timer shows what it throws and goes on).
    if (log_.size() >= kDropCap) {
      ADD_FAILURE() << "more drops than any test makes";
      throw std::runtime_error("more drops than any test makes");
    }
    log_.push_back({system_.now(), x, y, radius, strength});
    TFMain::Drop(x, y, radius, strength);
  }

 private:
  // Kept for its clock alone, which stamps the log entries.
  nullplat::NullWindowSystem& system_;
  std::vector<DropCall>& log_;
};

// The window procedure does what the saver frame does with the effect.
std::uint8_t gMode = kRun;
// Runs inside WM_CREATE straight after CreateEffect, when the settings are loaded and the first
// host exists. startObserved() uses it to replace that host before the creation of the window
// returns.
std::function<void()> gAfterCreate;
// The window being made (from WM_CREATE on), for other threads.
std::atomic<ws::HWND> gCreating{0};

ws::LRESULT hostProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) {
  if (msg == ws::WM_CREATE) {
    gCreating = hwnd;
    gHost = CreateEffect(hwnd, gMode);
    if (gAfterCreate) gAfterCreate();
    return 0;
  }
  if (msg == ws::WM_DESTROY) {
    DestroyEffect(gHost.get(), hwnd, gMode);
    return 0;
  }
  if (msg == ws::WM_SIZE) {
    ResizeEffect(gHost.get(), hwnd, gMode);
    return 0;
  }
  return ws::defWindowProc(hwnd, msg, wParam, lParam);
}

// Whole 32-bit pixels of a surface, row by row.
std::vector<std::uint32_t> pixelsOf(const ws::PixelSurface& s, std::int32_t w, std::int32_t h) {
  // Rows are fetched one by one through row(), so the copy does not depend on how the surface lays
  // out or pads its lines. The surface must hold 32 bits a pixel and be at least w by h, because
  // nothing here checks the range.
  std::vector<std::uint32_t> out;
  for (std::int32_t y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(s.row(y));
    out.insert(out.end(), row, row + w);
  }
  return out;
}

std::vector<std::uint32_t> pixelsOf(ws::Bitmap& b) {
  return pixelsOf(b.surface(), b.width(), b.height());
}

// A picture file's bytes as the holder shows them stretched over w x h.
std::vector<std::uint32_t> stretched(std::span<const std::uint8_t> bytes, const std::string& ext,
                                     std::int32_t w, std::int32_t h) {
  plat::Picture pic;
  // The extension is handed over separately because bytes in memory have no file name to tell the
  // format by. The name beside it is made up for the call.
  pic.loadFromMemory(bytes, ext, "expected." + ext, w, h);
  auto bmp = nullplat::makeMemoryBitmap(w, h, 32);
  pic.stretchDraw(*bmp, ws::Rect{0, 0, w, h});
  return pixelsOf(*bmp);
}

// The same, fitted as the rotation fits its pictures: stretched, or with
// the proportions kept and black margins.
std::vector<std::uint32_t> fitted(std::span<const std::uint8_t> bytes, const std::string& ext,
                                  std::int32_t w, std::int32_t h, bool stretch) {
  plat::Picture pic;
  pic.loadFromMemory(bytes, ext, "expected." + ext, w, h);
  auto bmp = nullplat::makeMemoryBitmap(w, h, 32);
  // Keeps the proportions through the program's own ProportionalRect, so this helper cannot show
  // an error in that function. The fixed rectangles of HostFirstFit do: 40x30 on 320x180 must land
  // at 40..280 by 0..180.
  pic.stretchDraw(
      *bmp, stretch ? ws::Rect{0, 0, w, h} : ProportionalRect(pic.width(), pic.height(), w, h));
  return pixelsOf(*bmp);
}

std::vector<std::uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, std::span<const std::uint8_t> bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class EffectHost : public ::testing::Test {
 protected:
  // At texture 2 this screen gives a grid of 160x120 cells and at texture 1 one of 320x240. Many
  // expected numbers below rest on these sizes.
  static constexpr std::int32_t kScreenW = 320;
  static constexpr std::int32_t kScreenH = 240;

  void SetUp() override {
    plat::registerPictureDecoders();
    Settings = TSettings{};
    BackPicList.clear();
    gAfterCreate = nullptr;
    // The null desktop shows a pattern no picture would give.
    ws::Bitmap& desk = p.ws.desktop();
    for (std::int32_t y = 0; y < desk.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(desk.scanLine(y));
      for (std::int32_t x = 0; x < desk.width(); ++x)
        row[x] = 0x00010000u * static_cast<std::uint32_t>(x & 0xFF) +
                 0x100u * static_cast<std::uint32_t>(y & 0xFF) + 0x5Au;
    }
  }
  void TearDown() override {
    gHost.reset();
    gAfterCreate = nullptr;
  }

  // Stores the settings as the dialog would save them.
  void store(const TSettings& s, const std::vector<std::string>& list = {}) {
    // Goes through the program's own save routine, so the host reads the values back from the
    // store and not from the global. A test that wants to change a running host writes to Settings
    // instead.
    SaveSettings(s, list);
  }

  // Starts the effect as the saver frame does: full screen in Run mode,
  // else inside a small parent window.
  ws::HWND start(std::uint8_t mode, std::int32_t w = kScreenW, std::int32_t h = kScreenH) {
    gMode = mode;
    ws::WndClass cls;
    cls.name = "EffectHostTest";
    cls.style = ws::CS_OWNDC;
    cls.proc = hostProc;
    EXPECT_TRUE(ws::registerClass(cls));
    ws::WndClass parentCls;
    parentCls.name = "EffectHostParent";
    parentCls.proc = [](ws::HWND h, ws::UINT m, ws::WPARAM wp, ws::LPARAM lp) {
      return ws::defWindowProc(h, m, wp, lp);
    };
    EXPECT_TRUE(ws::registerClass(parentCls));
    ws::HWND hwnd;
    if (mode == kRun) {
      hwnd = ws::createWindowEx(ws::WS_EX_TOPMOST, cls.name, "Screen Saver",
                                ws::WS_POPUP | ws::WS_VISIBLE, 0, 0, w, h, ws::kNoWindow);
    } else {
      const ws::HWND parent =
          ws::createWindowEx(0, parentCls.name, "Display", ws::WS_POPUP, 0, 0, w, h, ws::kNoWindow);
      hwnd = ws::createWindowEx(0, cls.name, "Preview", ws::WS_CHILD | ws::WS_VISIBLE, 0, 0, w, h,
                                parent);
    }
    EXPECT_NE(hwnd, ws::kNoWindow);
    EXPECT_TRUE(gHost != nullptr);
    return hwnd;
  }

  // Like start(), with every Drop of the host recorded in `drops`.
  ws::HWND startObserved(std::uint8_t mode, std::int32_t w = kScreenW, std::int32_t h = kScreenH) {
    gAfterCreate = [this] { gHost = plat::createForm<ObservedHost>(p.ws, drops, *gHost.get()); };
    return start(mode, w, h);
  }

  // Runs what is ready now (the first picture's hand-over among it)
  // without moving the clock.
  void settle() { p.ws.runFor(0); }

  std::int32_t gridW() const { return gHost->Width / gHost->FScale; }
  std::int32_t gridH() const { return gHost->Height / gHost->FScale; }

  // Sum of the current generation over the simulated grid.
  std::int64_t heightSum() const {
    std::int64_t sum = 0;
    for (std::int32_t y = 0; y < gridH(); ++y)
      for (std::int32_t x = 0; x < gridW(); ++x) sum += gHost->FCurRows[y][x];
    return sum;
  }

  // Declared before drops and so destroyed after it. By then TearDown has already released the
  // host that uses both.
  nullplat::NullPlatform p{kScreenW, kScreenH};
  std::vector<DropCall> drops;
};

// ------------------------------------------------------------ set-up

struct SetupCase {
  const char* name;
  bool firstRun;  // nothing stored yet
  std::function<void(TSettings&)> edit;
  std::uint8_t mode;
  std::int32_t texture;
  // Counted per rain tick, after the texture has had its say: 40 stored drops give 20 at texture 2
  // and 40 at texture 1.
  std::int32_t dropsPerTick;
  // Exclusive, and below 500 in every case here, which is what lets the test tell rain from the
  // sailer by strength alone.
  std::int32_t strengthBound;  // rain strengths lie below this
  std::uint32_t renderMs;
  bool sailer, thunder, bird;
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class HostSetup : public EffectHost, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(HostSetup, ClocksAndRainFollowTheSettings) {
  const SetupCase& c = GetParam();
  if (!c.firstRun) {
    TSettings s;
    if (c.edit) c.edit(s);
    store(s);
  }
  startObserved(c.mode);
  const std::uint64_t t0 = p.ws.now();

  EXPECT_EQ(gHost->FScale, c.texture);
  EXPECT_EQ(gHost->Width, kScreenW);
  EXPECT_EQ(gHost->Height, kScreenH);
  EXPECT_EQ(p.ws.cursorHidden(), c.mode == kRun);
  EXPECT_EQ(gHost->Timer1.interval(), c.renderMs);
  EXPECT_TRUE(gHost->Timer1.enabled());
  EXPECT_EQ(gHost->TimerRain.interval(), 50u);
  EXPECT_TRUE(gHost->TimerRain.enabled());
  EXPECT_EQ(gHost->TimerFish.enabled(), c.sailer);
  EXPECT_EQ(gHost->TimeThunder.enabled(), c.thunder);
  EXPECT_EQ(gHost->TimeBird.enabled(), c.bird);
  EXPECT_FALSE(gHost->TimerBack.enabled());
  EXPECT_EQ(gHost->FSailDX, 6 / c.texture);
  EXPECT_EQ(gHost->FSailDY, 6 / c.texture);
  EXPECT_GE(gHost->FSailX, 0);
  EXPECT_LT(gHost->FSailX, gridW());
  EXPECT_GE(gHost->FSailY, 0);
  EXPECT_LT(gHost->FSailY, gridH());

  const int blits = p.ws.blitCount();
  drops.clear();
  p.ws.runUntil(t0 + 300);

  // Render ticks reach the window at the texture's pace.
  EXPECT_EQ(p.ws.blitCount() - blits, static_cast<int>(300 / c.renderMs));

  // Rain: the rain ticks at 50, 100, ... each bring dropsPerTick drops
  // inside the grid; the sailer's drops (strength 500) come every 10 ms.
  std::vector<int> rainPerTick(6, 0);
  int sailerDrops = 0;
  for (const DropCall& d : drops) {
    if (d.strength == 500) {
      ++sailerDrops;
      continue;
    }
    const std::uint64_t dt = d.time - t0;
    ASSERT_EQ(dt % 50, 0u) << "rain between rain ticks at " << dt;
    ASSERT_GE(dt, 50u);
    ++rainPerTick[dt / 50 - 1];
    EXPECT_GE(d.strength, 0);
    EXPECT_LT(d.strength, c.strengthBound);
    EXPECT_THAT(d.radius, ::testing::AnyOf(1, 2));
    EXPECT_GE(d.x, 0);
    EXPECT_LT(d.x, gridW());
    EXPECT_GE(d.y, 0);
    EXPECT_LT(d.y, gridH());
  }
  EXPECT_THAT(rainPerTick, ::testing::Each(c.dropsPerTick));
  EXPECT_EQ(sailerDrops, c.sailer ? 30 : 0);
}

// The texture cases cover both sides of the limit: stored values of 1, 0 and -4 run as pixel
// texture with a 60 ms render clock, while 7 runs as block texture with 50 ms, like the default 2.
// Ten stored drops at block texture become 5 a tick.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSetup,
    ::testing::Values(
        SetupCase{"FirstRun", true, nullptr, kRun, 2, 20, 300, 50, true, true, true},
        SetupCase{"Preview", false, nullptr, kPreview, 1, 1, 50, 60, false, true, true},
        SetupCase{"PreviewKeepsSoundSwitches", false,
                  [](TSettings& s) {
                    // The preview replaces the rain and sailer settings with its own, but the
                    // sound switches must come through as the user stored them.
                    s.SndThunder = false;
                    s.SndBird = false;
                  },
                  kPreview, 1, 1, 50, 60, false, false, false},
        SetupCase{"PasswordRequestStartsLikePreview", false, nullptr, kChangePassword, 1, 1, 50, 60,
                  false, true, true},
        SetupCase{"TenDropsAtBlockTexture", false, [](TSettings& s) { s.DropNums = 10; }, kRun, 2,
                  5, 300, 50, true, true, true},
        SetupCase{"PixelTexture", false, [](TSettings& s) { s.DropScale = 1; }, kRun, 1, 40, 300,
                  60, true, true, true},
        SetupCase{"TextureZeroIsPixel", false, [](TSettings& s) { s.DropScale = 0; }, kRun, 1, 40,
                  300, 60, true, true, true},
        SetupCase{"NegativeTextureIsPixel", false, [](TSettings& s) { s.DropScale = -4; }, kRun, 1,
                  40, 300, 60, true, true, true},
        SetupCase{"TextureSevenIsBlock", false, [](TSettings& s) { s.DropScale = 7; }, kRun, 2, 20,
                  300, 50, true, true, true},
        SetupCase{"WeightAndSwitches", false,
                  [](TSettings& s) {
                    // The weight is the exclusive upper bound of the rain's strength, so 120 here
                    // replaces the default 300 without touching the number of drops.
                    s.DropWeight = 120;
                    s.EffSailer = false;
                    s.SndThunder = false;
                    s.SndBird = false;
                  },
                  kRun, 2, 20, 120, 50, false, false, false}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

TEST_F(EffectHost, PreviewOverridesAreNotSaved) {
  store(TSettings{});
  start(kPreview, 80, 60);
  EXPECT_EQ(gHost->FSettings.DropScale, 1);
  EXPECT_EQ(gHost->FSettings.DropNums, 1);
  EXPECT_EQ(gHost->FSettings.DropWeight, 50);
  EXPECT_EQ(gHost->FSettings.DropDuration, 90);
  EXPECT_FALSE(gHost->FSettings.EffSailer);
  EXPECT_EQ(gHost->FDropDuration, 90);
  EXPECT_EQ(gHost->FDrawTarget.rect, (ws::Rect{0, 0, 80, 60}));
  // They went into the host's settings only, not the ones loaded.
  EXPECT_EQ(Settings.DropScale, 2);
  EXPECT_EQ(Settings.DropNums, 40);

  LoadSettings();
  EXPECT_EQ(Settings.DropScale, 2);
  EXPECT_EQ(Settings.DropNums, 40);
  EXPECT_TRUE(Settings.EffSailer);
}

// Hosts side by side (a pond on each monitor): each runs with the settings
// and pictures it was made with, whatever the process-wide record holds.
TEST_F(EffectHost, HostsSideBySideRunWithTheirOwnSettingsAndPictures) {
  TSettings a;
  a.DropScale = 1;
  a.EffSailer = false;
  a.SndBird = false;
  TSettings b;
  b.BackType = 3;
  b.BackInterval = 7;
  b.BackPic = "/no/such/b1.jpg";
  const std::vector<std::string> pictures = {"/no/such/b1.jpg", "/no/such/b2.jpg"};
  auto left = plat::createForm<TFMain>(TDrawTarget{ws::Rect{0, 0, 160, 120}, nullptr}, a,
                                       std::vector<std::string>{});
  auto right = plat::createForm<TFMain>(TDrawTarget{ws::Rect{0, 0, 80, 60}, nullptr}, b, pictures);
  Settings.DropScale = 2;
  Settings.EffSailer = true;
  Settings.BackType = 1;
  BackPicList = {"/elsewhere.jpg"};

  EXPECT_EQ(left->FScale, 1);
  EXPECT_EQ(right->FScale, 2);
  EXPECT_FALSE(left->TimerFish.enabled());
  EXPECT_TRUE(right->TimerFish.enabled());
  EXPECT_FALSE(left->TimeBird.enabled());
  EXPECT_TRUE(right->TimeBird.enabled());
  EXPECT_FALSE(left->TimerBack.enabled());
  EXPECT_TRUE(right->TimerBack.enabled());
  EXPECT_EQ(right->TimerBack.interval(), 7000u);
  EXPECT_EQ(right->FPicList, pictures);
  ASSERT_TRUE(p.ws.runFor(6900));
  EXPECT_EQ(right->FLoader, nullptr);
  ASSERT_TRUE(p.ws.runFor(200));
  // The rotation went on with its own pictures at its own interval.
  EXPECT_NE(right->FLoader, nullptr);
  EXPECT_EQ(left->FLoader, nullptr);
  EXPECT_EQ(right->FSettings.BackType, 3);
  EXPECT_EQ(left->Width, 160);
  EXPECT_EQ(right->Width, 80);
}

// ------------------------------------------------------------ rotation timer

struct RotationCase {
  const char* name;
  // 1 stands for the built-in picture, 2 for the desktop and 3 for the user's own list.
  std::int32_t backType;
  int pictures;
  bool rotates;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class HostRotation : public EffectHost, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(HostRotation, RotationRunsOnlyForSeveralOwnPictures) {
  const RotationCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> list;
  for (int i = 0; i < c.pictures; ++i) {
    const fs::path f = dir.path / ("pic" + std::to_string(i) + ".jpg");
    writeFile(f, assets::get("pond.jpg"));
    list.push_back(f.string());
  }
  TSettings s;
  s.BackType = c.backType;
  s.BackInterval = 7;
  store(s, list);
  start(kRun);
  EXPECT_EQ(gHost->TimerBack.interval(), 7000u);
  EXPECT_EQ(gHost->TimerBack.enabled(), c.rotates);
  EXPECT_TRUE(p.ws.messageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRotation,
                         ::testing::Values(RotationCase{"OwnTwo", 3, 2, true},
                                           RotationCase{"OwnOne", 3, 1, false},
                                           RotationCase{"BuiltInWithAList", 1, 2, false},
                                           RotationCase{"DesktopWithAList", 2, 3, false}),
                         [](const ::testing::TestParamInfo<RotationCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------------ first background

enum class Shows { BuiltIn, Desktop, OwnPicture };
// The ways in which the first list entry can be good or bad. Every kind of failure must lead to
// the desktop copy.
enum class FirstFile { None, Valid, Missing, Undecodable, Folder };

struct BackgroundCase {
  const char* name;
  std::int32_t backType;
  FirstFile first;
  // Filler entries are valid, so a host that went on to the next entry after a bad first one would
  // show the own picture and fail the case.
  int entries;  // list entries; the ones after the first are valid pictures
  std::uint8_t mode;
  std::int32_t w, h;
  Shows shows;
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class HostBackground : public EffectHost, public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(HostBackground, FirstBackgroundAndFrame) {
  const BackgroundCase& c = GetParam();
  TempDir dir;

  // The user's own picture: a small PNG unlike the built-in one.
  const std::int32_t ownW = 40, ownH = 30;
  auto own = nullplat::makeMemoryBitmap(ownW, ownH, 32);
  for (std::int32_t y = 0; y < ownH; ++y)
    for (std::int32_t x = 0; x < ownW; ++x)
      reinterpret_cast<std::uint32_t*>(own->scanLine(y))[x] =
          (x * 6) << 16 | (y * 8) << 8 | ((x + y) % 2 ? 0xFF : 0x20);
  const fs::path ownFile = dir.path / "own.png";
  plat::writePng(ownFile.string(), own->surface());

  std::vector<std::string> list;
  switch (c.first) {
    case FirstFile::None:
      break;
    case FirstFile::Valid:
      list.push_back(ownFile.string());
      break;
    case FirstFile::Missing:
      list.push_back((dir.path / "gone.jpg").string());
      break;
    case FirstFile::Undecodable: {
      const fs::path bad = dir.path / "broken.jpg";
      const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                              'J',  'F',  'I',  'F',  0,    1};
      writeFile(bad, junk);
      list.push_back(bad.string());
      break;
    }
    case FirstFile::Folder:
      fs::create_directory(dir.path / "folder.jpg");
      list.push_back((dir.path / "folder.jpg").string());
      break;
  }
  while (static_cast<int>(list.size()) < c.entries) list.push_back(ownFile.string());

  TSettings s;
  s.BackType = c.backType;
  store(s, list);
  start(c.mode, c.w, c.h);
  settle();

  ASSERT_TRUE(gHost->FBackBitmap && gHost->FFrameBitmap);
  ASSERT_EQ(gHost->FBackBitmap->width(), c.w);
  ASSERT_EQ(gHost->FBackBitmap->height(), c.h);
  const std::vector<std::uint32_t> back = pixelsOf(*gHost->FBackBitmap);
  switch (c.shows) {
    case Shows::BuiltIn:
      EXPECT_EQ(back, stretched(assets::get("pond.jpg"), "jpg", c.w, c.h));
      break;
    case Shows::OwnPicture:
      // "Proportional" is the default.
      EXPECT_EQ(back, fitted(readFile(ownFile), "png", c.w, c.h, false));
      break;
    case Shows::Desktop:
      // The top-left part of the desktop, whatever the target's size.
      EXPECT_EQ(back, pixelsOf(p.ws.desktop().surface(), c.w, c.h));
      break;
  }
  // The frame starts as a copy of the background.
  EXPECT_EQ(pixelsOf(*gHost->FFrameBitmap), back);
  // Nothing was shown to the user, and the rest of the set-up ran.
  EXPECT_THAT(p.ws.messageBoxes(), ::testing::IsEmpty());
  EXPECT_EQ(gHost->Timer1.interval(), gHost->FScale == 1 ? 60u : 50u);
  EXPECT_NE(gHost->FSailDX, 0);
  // A folder may hold more than one picture by the next round.
  EXPECT_EQ(gHost->TimerBack.enabled(),
            c.backType == 3 && (c.entries > 1 || c.first == FirstFile::Folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostBackground,
    ::testing::Values(
        BackgroundCase{"BuiltIn", 1, FirstFile::None, 0, kRun, 320, 240, Shows::BuiltIn},
        BackgroundCase{"BuiltInInPreview", 1, FirstFile::None, 0, kPreview, 90, 70, Shows::BuiltIn},
        BackgroundCase{"Desktop", 2, FirstFile::None, 0, kRun, 320, 240, Shows::Desktop},
        BackgroundCase{"DesktopInPreviewIsTopLeft", 2, FirstFile::None, 0, kPreview, 80, 60,
                       Shows::Desktop},
        BackgroundCase{"DesktopIgnoresOwnPictures", 2, FirstFile::Valid, 2, kRun, 320, 240,
                       Shows::Desktop},
        BackgroundCase{"OwnPictureStretched", 3, FirstFile::Valid, 1, kRun, 320, 240,
                       Shows::OwnPicture},
        BackgroundCase{"OwnPictureInPreview", 3, FirstFile::Valid, 2, kPreview, 90, 70,
                       Shows::OwnPicture},
        BackgroundCase{"MissingFirstFile", 3, FirstFile::Missing, 2, kRun, 320, 240,
                       Shows::Desktop},
        // One that cannot be shown costs no interval: the next one shows.
        BackgroundCase{"UndecodableFirstFile", 3, FirstFile::Undecodable, 2, kRun, 320, 240,
                       Shows::OwnPicture},
        BackgroundCase{"UndecodableOnlyFile", 3, FirstFile::Undecodable, 1, kRun, 320, 240,
                       Shows::Desktop},
        // A folder stands for the pictures in it: none here, so the next
        // entry's picture is the first.
        BackgroundCase{"EmptyFolderAsFirstEntry", 3, FirstFile::Folder, 2, kRun, 320, 240,
                       Shows::OwnPicture},
        BackgroundCase{"OnlyAnEmptyFolder", 3, FirstFile::Folder, 1, kRun, 320, 240,
                       Shows::Desktop}),
    [](const ::testing::TestParamInfo<BackgroundCase>& info) {
      return std::string(info.param.name);
    });

// ------------------------------------------------------------ rendering

TEST_F(EffectHost, StillWaterShowsTheBackgroundAndRainBendsIt) {
  TSettings s;
  s.EffSailer = false;
  store(s);
  const ws::HWND hwnd = start(kRun);
  gHost->FSettings.DropNums = 0;  // no rain
  const std::vector<std::uint32_t> back = pixelsOf(*gHost->FBackBitmap);
  p.ws.runFor(200);
  EXPECT_GT(p.ws.blitCount(), 0);
  EXPECT_EQ(pixelsOf(p.ws.windowSurface(hwnd), kScreenW, kScreenH), back);

  // Rain at the default rate soon bends a good part of the picture.
  gHost->FSettings.DropNums = 40;
  p.ws.runFor(500);
  const std::vector<std::uint32_t> shown = pixelsOf(p.ws.windowSurface(hwnd), kScreenW, kScreenH);
  EXPECT_EQ(shown, pixelsOf(*gHost->FFrameBitmap));
  std::size_t changed = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) changed += shown[i] != back[i];
  EXPECT_GT(changed, shown.size() / 20);
}

// The preview's long drop duration lets waves travel far; its light rain
// must still settle to a calm surface rather than build up for ever.
TEST_F(EffectHost, PreviewRainStaysCalmOverTenMinutes) {
  store(TSettings{});
  start(kPreview, 100, 75);
  auto meanHeight = [&] {
    std::int64_t sum = 0;
    for (std::int32_t y = 0; y < gridH(); ++y)
      for (std::int32_t x = 0; x < gridW(); ++x) sum += std::abs(gHost->FCurRows[y][x]);
    return static_cast<double>(sum) / (gridW() * gridH());
  };
  p.ws.runFor(60'000);
  const double afterOneMinute = meanHeight();
  p.ws.runFor(540'000);
  const double afterTenMinutes = meanHeight();
  EXPECT_GT(afterOneMinute, 0.0);
  EXPECT_LT(afterTenMinutes, 4 * afterOneMinute)
      << "one minute: " << afterOneMinute << ", ten minutes: " << afterTenMinutes;
}

TEST_F(EffectHost, TinyTargetsRunWithoutFault) {
  // Preview windows can be very small; the rain, the sailer and both
  // textures must cope (the sanitizer builds watch the memory accesses).
  struct Case {
    std::uint8_t mode;
    std::int32_t scale, w, h;
  };
  const Case cases[] = {{kPreview, 1, 1, 1}, {kPreview, 1, 2, 2}, {kPreview, 1, 5, 1},
                        {kPreview, 1, 1, 9}, {kRun, 2, 1, 1},     {kRun, 2, 3, 3},
                        {kRun, 2, 7, 2},     {kRun, 1, 4, 4},     {kRun, 2, 6, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << int(c.mode) << " texture " << c.scale << " " << c.w << "x" << c.h);
    TSettings s;
    s.DropScale = c.scale;
    store(s);
    start(c.mode, c.w, c.h);
    p.ws.runFor(1000);
    EXPECT_THAT(p.ws.messageBoxes(), ::testing::IsEmpty());
    EXPECT_GT(p.ws.blitCount(), 0);
    gHost.reset();
  }
}

// ------------------------------------------------------------ sailer

TEST_F(EffectHost, SailerBouncesOnlyPastTheEdge) {
  TSettings s;
  s.EffSailer = false;  // ticks driven by hand below
  store(s);
  startObserved(kRun);
  ASSERT_EQ(gHost->FScale, 2);

  // Positions relative to the low edge (0) or the high edge (GW or GH).
  // The bounce test, before the move, looks for more than the grid size
  // (not size - 1) or less than 0.
  enum Edge { Low, High };
  struct Case {
    Edge edge;
    std::int32_t at, d;          // before the tick
    std::int32_t wantAt, wantD;  // after it
  };
  const Case cases[] = {
      {Low, 10, 3, 13, 3},  {High, -1, 3, 2, 3}, {High, 0, 3, 3, 3},
      {High, 1, 3, -2, -3}, {High, 3, 3, 0, -3}, {Low, 0, -3, -3, -3},
      {Low, -1, -3, 2, 3},  {Low, -3, -3, 0, 3}, {High, 0, -3, -3, -3},
  };
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; ++axis) {
      SCOPED_TRACE(::testing::Message()
                   << (axis == 0 ? "x" : "y") << " at " << (c.edge == Low ? "0" : "size") << "+"
                   << c.at << " moving " << c.d);
      const std::int32_t base = c.edge == Low ? 0 : axis == 0 ? gridW() : gridH();
      std::int32_t& pos = axis == 0 ? gHost->FSailX : gHost->FSailY;
      std::int32_t& vel = axis == 0 ? gHost->FSailDX : gHost->FSailDY;
      std::int32_t& other = axis == 0 ? gHost->FSailY : gHost->FSailX;
      std::int32_t& otherVel = axis == 0 ? gHost->FSailDY : gHost->FSailDX;
      pos = base + c.at;
      vel = c.d;
      other = 20;
      otherVel = 3;
      drops.clear();
      gHost->TimerFishTimer();
      EXPECT_EQ(pos, base + c.wantAt);
      EXPECT_EQ(vel, c.wantD);
      EXPECT_EQ(other, 23);
      ASSERT_EQ(drops.size(), 1u);
      EXPECT_EQ(axis == 0 ? drops[0].x : drops[0].y, base + c.wantAt);
      EXPECT_EQ(axis == 0 ? drops[0].y : drops[0].x, 23);
      EXPECT_EQ(drops[0].strength, 500);
      EXPECT_THAT(drops[0].radius, ::testing::AnyOf(1, 2));
    }
  }
}

TEST_F(EffectHost, SailerDropOutsideTheGridLandsOnItsRow) {
  TSettings s;
  s.EffSailer = false;
  s.DropNums = 0;
  store(s);
  startObserved(kRun);
  const std::int32_t gw = gridW(), gh = gridH();
  for (int i = 0; i < 50; ++i) {
    gHost->ClearHeightMaps();
    gHost->FSailX = gw;  // moves to gw + 3: outside, no bounce yet
    gHost->FSailDX = 3;
    gHost->FSailY = 40;
    gHost->FSailDY = 3;
    drops.clear();
    gHost->TimerFishTimer();
    ASSERT_EQ(drops.size(), 1u);
    ASSERT_EQ(drops[0].x, gw + 3);
    const std::int32_t r = drops[0].radius;
    // The drop went to a random column inside the grid, on row 43.
    std::int32_t lo = gw, hi = -1;
    for (std::int32_t y = 0; y < gh; ++y)
      for (std::int32_t x = 0; x < gw; ++x) {
        const std::int32_t v = gHost->FCurRows[y][x];
        if (v == 0) continue;
        EXPECT_EQ(v, 500);
        EXPECT_LE(std::abs(y - 43), r);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    ASSERT_LE(lo, hi) << "the drop did not land";
    EXPECT_EQ(hi - lo, 2 * r);
    EXPECT_EQ(heightSum(), 500 * (2 * r + 1) * (2 * r + 1));
  }
}

TEST_F(EffectHost, SailerStaysNearTheGridForLong) {
  store(TSettings{});
  startObserved(kRun);
  gHost->FSettings.DropNums = 0;  // the sailer's drops only
  const std::int32_t gw = gridW(), gh = gridH();
  drops.clear();
  p.ws.runFor(20000);
  ASSERT_EQ(drops.size(), 2000u);
  bool left = false, right = false;
  for (const DropCall& d : drops) {
    EXPECT_GE(d.x, -3);
    EXPECT_LE(d.x, gw + 3);
    EXPECT_GE(d.y, -3);
    EXPECT_LE(d.y, gh + 3);
    left |= d.x < 3;
    right |= d.x > gw - 3;
  }
  EXPECT_TRUE(left && right) << "the sailer never crossed the pond";
}

// ------------------------------------------------------------ close

TEST_F(EffectHost, CloseStopsRenderSailerAndRotationOnly) {
  TempDir dir;
  std::vector<std::string> list;
  for (const char* n : {"a.jpg", "b.jpg"}) {
    writeFile(dir.path / n, assets::get("pond.jpg"));
    list.push_back((dir.path / n).string());
  }
  TSettings s;
  s.BackType = 3;
  store(s, list);
  const ws::HWND hwnd = start(kRun);
  ASSERT_TRUE(gHost->TimerBack.enabled());
  ASSERT_TRUE(gHost->TimerFish.enabled());
  p.ws.runFor(200);

  ws::destroyWindow(hwnd);  // WM_DESTROY: the frame's DestroyEffect
  EXPECT_FALSE(gHost->FBackBitmap);
  EXPECT_FALSE(gHost->FFrameBitmap);
  EXPECT_FALSE(gHost->Timer1.enabled());
  EXPECT_FALSE(gHost->TimerFish.enabled());
  EXPECT_FALSE(gHost->TimerBack.enabled());
  EXPECT_TRUE(gHost->TimerRain.enabled());
  EXPECT_TRUE(gHost->TimeBird.enabled());
  EXPECT_TRUE(gHost->TimeThunder.enabled());

  // Rain goes on into the height buffers; nothing is rendered any more.
  const int blits = p.ws.blitCount();
  const std::int32_t sailX = gHost->FSailX;
  const std::int64_t before = heightSum();
  p.ws.runFor(500);
  EXPECT_EQ(p.ws.blitCount(), blits);
  EXPECT_EQ(gHost->FSailX, sailX);
  EXPECT_NE(heightSum(), before);
  gHost->Timer1Timer();  // a stray render tick is harmless
  EXPECT_EQ(p.ws.blitCount(), blits);
}

// ------------------------------------------------------------ hand-edited numbers

TEST_F(EffectHost, HandEditedNumbersRunAsWrittenWithinTheEffectsOwnLimits) {
  struct Case {
    const char* field;
    std::int32_t TSettings::*member;
    std::int32_t stored;
    std::int32_t used;
  };
  constexpr std::int32_t kLongest = 4'294'967;  // seconds whose ms fit 32 bits
  const Case cases[] = {
      // A rain tick of more than the dialog's most drops would never end.
      {"DropNums", &TSettings::DropNums, 0x7FFFFFFF, 200},
      {"DropNums", &TSettings::DropNums, 201, 200},
      {"DropNums", &TSettings::DropNums, 200, 200},
      {"DropNums", &TSettings::DropNums, 9, 9},
      {"DropNums", &TSettings::DropNums, 0, 0},
      {"DropNums", &TSettings::DropNums, INT_MIN, INT_MIN},
      {"DropWeight", &TSettings::DropWeight, 0x7FFFFFFF, 0x7FFFFFFF},
      {"DropWeight", &TSettings::DropWeight, 2000, 2000},
      {"DropWeight", &TSettings::DropWeight, 99, 99},
      {"DropWeight", &TSettings::DropWeight, 0, 0},
      {"DropWeight", &TSettings::DropWeight, INT_MIN, INT_MIN},
      // The damping is defined on the dialog's range only.
      {"DropDuration", &TSettings::DropDuration, 255, 95},
      {"DropDuration", &TSettings::DropDuration, 96, 95},
      {"DropDuration", &TSettings::DropDuration, 50, 50},
      {"DropDuration", &TSettings::DropDuration, 4, 5},
      {"DropDuration", &TSettings::DropDuration, 1, 5},
      {"DropDuration", &TSettings::DropDuration, INT_MIN, 5},
      {"BackInterval", &TSettings::BackInterval, 0x7FFFFFFF, kLongest},
      {"BackInterval", &TSettings::BackInterval, kLongest + 1, kLongest},
      {"BackInterval", &TSettings::BackInterval, kLongest, kLongest},
      {"BackInterval", &TSettings::BackInterval, 60, 60},
      {"BackInterval", &TSettings::BackInterval, 1, 1},
      {"BackInterval", &TSettings::BackInterval, 0, 1},
      {"BackInterval", &TSettings::BackInterval, INT_MIN, 1},
      {"DropScale", &TSettings::DropScale, 0, 0},
      {"DropScale", &TSettings::DropScale, INT_MIN, INT_MIN},
      {"DropScale", &TSettings::DropScale, 0x7FFFFFFF, 0x7FFFFFFF},
      {"BackType", &TSettings::BackType, 0, 0},
      {"BackType", &TSettings::BackType, 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.field << " stored as " << c.stored);
    TSettings s;
    s.*c.member = c.stored;
    store(s, {"/no/such/a.jpg", "/no/such/b.jpg"});
    // Observed, so that a rain tick beyond the effect's limits (which would
    // run for minutes) fails the test at once.
    drops.clear();
    startObserved(kRun);
    EXPECT_EQ(gHost->FSettings.*c.member, c.used);
    // What the host took from it.
    EXPECT_EQ(gHost->FScale, gHost->FSettings.DropScale <= 1 ? 1 : 2);
    EXPECT_EQ(gHost->FDropWeight, gHost->FSettings.DropWeight);
    EXPECT_EQ(gHost->FDropDuration, gHost->FSettings.DropDuration);
    EXPECT_EQ(gHost->TimerBack.interval(),
              static_cast<std::uint64_t>(gHost->FSettings.BackInterval) * 1000u);
    // A few ticks of rain, sailer and render with it (UBSan watches the
    // arithmetic).
    ASSERT_TRUE(p.ws.runUntil(p.ws.now() + 200));
    gHost.reset();
    // The store keeps what the user wrote.
    LoadSettings();
    EXPECT_EQ(Settings.*c.member, c.stored);
  }
}

TEST_F(EffectHost, HugeDropNumsRainsTheMostTheEffectTakesAndThePreviewKeepsItsOwn) {
  TSettings s;
  s.DropNums = 0x7FFFFFFF;
  s.DropWeight = 0x7FFFFFFF;
  s.EffSailer = false;
  store(s);
  startObserved(kRun);
  const std::uint64_t t0 = p.ws.now();
  drops.clear();
  ASSERT_TRUE(p.ws.runUntil(t0 + 100));
  EXPECT_EQ(drops.size(), 200u);  // two rain ticks of 200 div 2 drops
  // The weight is taken as written: strengths spread over all of it.
  EXPECT_GT(std::count_if(drops.begin(), drops.end(),
                          [](const DropCall& d) { return d.strength >= 1 << 30; }),
            0);
  gHost.reset();

  start(kPreview, 80, 60);
  EXPECT_EQ(gHost->FSettings.DropNums, 1);
  EXPECT_EQ(gHost->FSettings.DropWeight, 50);
  EXPECT_EQ(gHost->FDropWeight, 50);
}

// ------------------------------------------------------------ the first picture

struct FirstFitCase {
  const char* name;
  std::int32_t pw, ph;  // the picture
  std::int32_t w, h;    // the screen
  bool stretch;
  // The right and bottom edges are exclusive, as the comparison in the test reads them.
  ws::Rect picture;  // where it lands; black elsewhere
};

void PrintTo(const FirstFitCase& c, std::ostream* os) { *os << c.name; }

class HostFirstFit : public EffectHost, public ::testing::WithParamInterface<FirstFitCase> {};

TEST_P(HostFirstFit, FirstPictureIsFittedLikeEveryLaterOne) {
  const FirstFitCase& c = GetParam();
  TempDir dir;
  const std::uint32_t colour = 0x5080B0;
  auto bmp = nullplat::makeMemoryBitmap(c.pw, c.ph, 32);
  for (std::int32_t y = 0; y < c.ph; ++y)
    for (std::int32_t x = 0; x < c.pw; ++x)
      reinterpret_cast<std::uint32_t*>(bmp->scanLine(y))[x] = colour;
  const fs::path file = dir.path / "first.png";
  plat::writePng(file.string(), bmp->surface());
  TSettings s;
  s.BackType = 3;
  s.BackStretch = c.stretch;
  store(s, {file.string(), file.string()});
  start(kRun, c.w, c.h);
  settle();
  const std::vector<std::uint32_t> back = pixelsOf(*gHost->FBackBitmap);
  for (std::int32_t y = 0; y < c.h; ++y)
    for (std::int32_t x = 0; x < c.w; ++x) {
      const bool inside =
          x >= c.picture.left && x < c.picture.right && y >= c.picture.top && y < c.picture.bottom;
      ASSERT_EQ(back[static_cast<std::size_t>(y) * c.w + x] & 0xFFFFFF, inside ? colour : 0u)
          << "at " << x << "," << y;
    }
  EXPECT_EQ(pixelsOf(*gHost->FFrameBitmap), back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFirstFit,
    ::testing::Values(
        // 4:3 on 16:9: 320 - 40 * 180 / 30 = 80, bars of 40 left and right.
        FirstFitCase{"FourThreeProportional", 40, 30, 320, 180, false, {40, 0, 280, 180}},
        FirstFitCase{"FourThreeStretched", 40, 30, 320, 180, true, {0, 0, 320, 180}},
        // 4:1 on 4:3: 240 - 16 * 320 / 64 = 160, bars of 80 top and bottom.
        FirstFitCase{"WideProportional", 64, 16, 320, 240, false, {0, 80, 320, 160}},
        FirstFitCase{"WideStretched", 64, 16, 320, 240, true, {0, 0, 320, 240}},
        FirstFitCase{"SameShapeProportional", 32, 24, 320, 240, false, {0, 0, 320, 240}}),
    [](const ::testing::TestParamInfo<FirstFitCase>& info) {
      return std::string(info.param.name);
    });

// The set-up waits up to kFirstPictureWaitMs of the clock for the first
// picture before the window shows; a slower one comes on black, and a close
// asked for meanwhile (as SIGTERM asks) ends the wait at once. The decode
// takes no virtual time of its own: the test moves the clock while it runs.
enum class WhileDecoding { TakesJustUnderTheWait, TakesTheWholeWait, CloseIsAsked };

struct FirstWaitCase {
  const char* name;
  WhileDecoding what;
  bool pictureOnFirstFrame;
  // Exact, because the simulated clock stands still while the set-up waits, apart from what the
  // helper thread adds.
  std::uint64_t setUpMs;  // virtual time the set-up took
};

void PrintTo(const FirstWaitCase& c, std::ostream* os) { *os << c.name; }

class HostFirstWait : public EffectHost, public ::testing::WithParamInterface<FirstWaitCase> {};

TEST_P(HostFirstWait, FirstPictureIsWaitedForUpToASecond) {
  const FirstWaitCase& c = GetParam();
  blocking::reset();
  blocking::registerFormat();
  TempDir dir;
  const fs::path file = dir.path / "first.blk";
  blocking::writeFile(file.string(), 0x00336699);
  TSettings s;
  s.BackType = 3;
  s.BackStretch = true;
  store(s, {file.string(), file.string()});
  const std::uint64_t t0 = p.ws.now();
  std::thread decoding([&] {
    ASSERT_TRUE(blocking::waitEntered(1));
    switch (c.what) {
      case WhileDecoding::TakesJustUnderTheWait:
        p.ws.elapse(kFirstPictureWaitMs - 1);
        blocking::release();
        break;
      case WhileDecoding::TakesTheWholeWait:
        p.ws.elapse(kFirstPictureWaitMs);
        // Wakes the waiting set-up to look at the clock.
        ws::postMessage(plat::Application::instance().window(), ws::WM_NULL, 0, 0);
        break;
      case WhileDecoding::CloseIsAsked:
        ws::postMessage(gCreating.load(), ws::WM_CLOSE, 0, 0);
        break;
    }
  });
  start(kRun);
  decoding.join();
  EXPECT_EQ(p.ws.now() - t0, c.setUpMs);
  EXPECT_EQ(gHost->FFirstPending, !c.pictureOnFirstFrame);
  // What the first frame shows.
  EXPECT_THAT(pixelsOf(*gHost->FFrameBitmap),
              ::testing::Each(c.pictureOnFirstFrame ? 0x00336699u : 0u));
  EXPECT_TRUE(gHost->Timer1.enabled());
  EXPECT_TRUE(gHost->TimerBack.enabled());
  blocking::release();
  ASSERT_TRUE(blocking::waitLeft(1));
  settle();
  if (c.what == WhileDecoding::CloseIsAsked) {
    // The close waited in the queue for the loop, which closed the window.
    EXPECT_EQ(p.ws.windowByTitle("Screen Saver"), 0u);
    EXPECT_FALSE(gHost->FBackBitmap) << "the host was not closed";
  } else {
    // A slower picture replaces the black as soon as it comes.
    EXPECT_FALSE(gHost->FFirstPending);
    EXPECT_THAT(pixelsOf(*gHost->FBackBitmap), ::testing::Each(0x00336699u));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFirstWait,
    ::testing::Values(FirstWaitCase{"WithinTheWait", WhileDecoding::TakesJustUnderTheWait, true,
                                    kFirstPictureWaitMs - 1},
                      FirstWaitCase{"SlowerThanTheWait", WhileDecoding::TakesTheWholeWait, false,
                                    kFirstPictureWaitMs},
                      FirstWaitCase{"CloseAskedMeanwhile", WhileDecoding::CloseIsAsked, false, 0}),
    [](const ::testing::TestParamInfo<FirstWaitCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EffectHost, InputEndsTheRunWhileTheFirstPictureDecodes) {
  blocking::reset();
  blocking::registerFormat();
  TempDir dir;
  const fs::path file = dir.path / "first.blk";
  blocking::writeFile(file.string(), 0x00336699);
  TSettings s;
  s.BackType = 3;
  store(s, {file.string(), file.string()});
  const int abandoned = plat::Thread::abandoned();

  std::atomic<ws::HWND> window{0};
  std::atomic<bool> gaveUp{false};
  // The user presses a key as soon as the saver window is there. Before
  // the fix the window came only after the decode: the gate is opened
  // after a while so that the test ends either way.
  std::thread user([&] {
    blocking::waitEntered(1, std::chrono::seconds(10));
    // The decode outlasts the set-up's wait for it.
    p.ws.elapse(kFirstPictureWaitMs);
    ws::postMessage(plat::Application::instance().window(), ws::WM_NULL, 0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (window.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (window.load() == 0) {
      gaveUp = true;
      blocking::release();
      while (window.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ws::postMessage(window.load(), ws::WM_KEYDOWN, 'A', 0);
  });
  p.ws.setTimeLimit(p.ws.now() + 60'000);
  // The frame ends the host once its loop is over.
  const SaverMode mode = RunScreenSaver(
      [&](ws::HWND w, std::uint8_t m) -> std::unique_ptr<plat::Form> {
        std::unique_ptr<TFMain> host = CreateEffect(w, m);
        window = w;
        return host;
      },
      [](ws::HWND, std::uint8_t) {}, &DestroyEffect, nullptr, 40,
      plat::CommandLine({"rainpond", "/s"}));
  const bool decodeDone = blocking::isOpen();
  user.join();
  EXPECT_EQ(mode, SaverMode::Run);
  EXPECT_TRUE(p.ws.quitSeen());
  EXPECT_FALSE(gaveUp.load());
  EXPECT_FALSE(decodeDone) << "the run ended only after the decode";
  // Ending the host did not wait for the decode either.
  EXPECT_FALSE(blocking::isOpen());
  EXPECT_EQ(plat::Thread::abandoned(), abandoned + (decodeDone ? 0 : 1));
  blocking::release();
  EXPECT_TRUE(blocking::waitLeft(1));
}

// A first picture that cannot be shown says why on the report stream, once,
// and the run starts on the desktop copy as before. A folder is no picture
// that fails: an empty one says nothing.
struct FirstSkipCase {
  const char* name;
  // Puts the faulty file into the given folder, where there is one to make, and returns the path
  // to list.
  std::function<fs::path(const fs::path& dir)> make;
  const char* reason;
};

void PrintTo(const FirstSkipCase& c, std::ostream* os) { *os << c.name; }

class HostFirstSkip : public EffectHost, public ::testing::WithParamInterface<FirstSkipCase> {};

TEST_P(HostFirstSkip, FirstPictureThatCannotBeShownSaysWhyOnce) {
  const FirstSkipCase& c = GetParam();
  std::ostream* report = plat::reportStream();
  if (report == nullptr) GTEST_SKIP() << "this platform reports nothing";
  TempDir dir;
  const fs::path first = c.make(dir.path);
  TSettings s;
  s.BackType = 3;
  store(s, {first.string(), first.string()});
  std::ostringstream said;
  std::streambuf* saved = report->rdbuf(said.rdbuf());
  start(kRun);
  settle();
  report->rdbuf(saved);
  EXPECT_EQ(said.str(), c.reason ? "rainpond: " + first.string() + ": skipped: " + c.reason + "\n"
                                 : std::string());
  EXPECT_FALSE(gHost->FFirstPending);
  EXPECT_EQ(pixelsOf(*gHost->FBackBitmap), pixelsOf(p.ws.desktop()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostFirstSkip,
    ::testing::Values(FirstSkipCase{"EmptyFolder",
                                    [](const fs::path& d) {
                                      fs::create_directory(d / "folder.jpg");
                                      return d / "folder.jpg";
                                    },
                                    nullptr},
                      FirstSkipCase{"Missing", [](const fs::path& d) { return d / "gone.png"; },
                                    "the file does not exist"},
                      FirstSkipCase{"PngNamedJpg",
                                    [](const fs::path& d) {
                                      auto bmp = nullplat::makeMemoryBitmap(4, 4, 32);
                                      plat::writePng((d / "photo.jpg").string(), bmp->surface());
                                      return d / "photo.jpg";
                                    },
                                    "not a JPEG file"},
                      FirstSkipCase{"Empty",
                                    [](const fs::path& d) {
                                      std::ofstream(d / "empty.png");
                                      return d / "empty.png";
                                    },
                                    "the file is empty"}),
    [](const ::testing::TestParamInfo<FirstSkipCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EffectHost, NothingIsDrawnWhileTheDisplaysAreOffAndTheRunGoesOnWhereItWas) {
  TSettings s;
  s.DropNums = 10;
  s.EffSailer = true;
  store(s);
  TRunStyle style;
  style.OnDisplayPower = &DisplayPowerEffect;
  ws::HWND saver = 0;
  struct Seen {
    int blits;
    std::size_t drops;
    std::int64_t heights;
    std::int32_t sailX;
  };
  const auto now = [&] { return Seen{p.ws.blitCount(), drops.size(), heightSum(), gHost->FSailX}; };
  Seen off{}, stillOff{}, on{};
  p.ws.schedule(1000, [&] {
    saver = p.ws.windowByTitle("Screen Saver");
    ws::postMessage(saver, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOff);
  });
  p.ws.schedule(1001, [&] { off = now(); });
  p.ws.schedule(11001, [&] {
    stillOff = now();
    ws::postMessage(saver, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOn);
  });
  // The clocks count afresh from the moment the displays came back.
  p.ws.schedule(11526, [&] {
    on = now();
    ws::postMessage(saver, ws::WM_KEYDOWN, 'A', 0);
  });
  p.ws.setTimeLimit(60'000);
  const SaverMode mode = RunScreenSaver(
      [&](ws::HWND w, std::uint8_t m) -> std::unique_ptr<plat::Form> {
        const std::unique_ptr<TFMain> made = CreateEffect(w, m);
        std::unique_ptr<TFMain> host = plat::createForm<ObservedHost>(p.ws, drops, *made);
        gHost.lend(host.get());
        return host;
      },
      [](ws::HWND, std::uint8_t) {}, &DestroyEffect, nullptr, 40,
      plat::CommandLine({"rainpond", "/s"}), style);
  gHost.reset();  // the frame has ended it
  EXPECT_EQ(mode, SaverMode::Run);
  EXPECT_TRUE(p.ws.quitSeen());
  EXPECT_EQ(p.ws.now(), 11526u);
  EXPECT_GT(off.blits, 0);
  // Ten seconds off: not one frame, drop or sailer step; the water is as
  // it was.
  EXPECT_EQ(stillOff.blits, off.blits);
  EXPECT_EQ(stillOff.drops, off.drops);
  EXPECT_EQ(stillOff.heights, off.heights);
  EXPECT_EQ(stillOff.sailX, off.sailX);
  // On again, 525 ms: the render (50 ms), rain (50 ms, 5 drops) and sailer
  // (10 ms) clocks at their pace.
  EXPECT_EQ(on.blits - stillOff.blits, 10);
  EXPECT_EQ(on.drops - stillOff.drops, 10u * 5u + 52u);
}

// ------------------------------------------------------------ resizing

enum class Source { BuiltIn, Desktop, OwnProportional, OwnStretched };

struct ResizeCase {
  const char* name;
  Source source;
  std::int32_t w, h;  // the new size
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class HostResize : public EffectHost, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(HostResize, WindowedRunFollowsItsWindowWithoutDroppingATick) {
  const ResizeCase& c = GetParam();
  TempDir dir;
  // A 4:3 picture of two halves, so that stretching and fitting differ.
  auto own = nullplat::makeMemoryBitmap(40, 30, 32);
  for (std::int32_t y = 0; y < 30; ++y)
    for (std::int32_t x = 0; x < 40; ++x)
      reinterpret_cast<std::uint32_t*>(own->scanLine(y))[x] = x < 20 ? 0x00C03020u : 0x002040E0u;
  const fs::path ownFile = dir.path / "own.png";
  plat::writePng(ownFile.string(), own->surface());

  TSettings s;
  s.DropNums = 10;
  s.EffSailer = true;
  s.BackType = c.source == Source::BuiltIn ? 1 : c.source == Source::Desktop ? 2 : 3;
  s.BackStretch = c.source == Source::OwnStretched;
  store(s, {ownFile.string()});
  const ws::HWND hwnd = startObserved(kRun);
  settle();
  const std::vector<std::uint32_t> desktopCopy =
      pixelsOf(p.ws.desktop().surface(), kScreenW, kScreenH);
  p.ws.runFor(500);
  const std::uint64_t t0 = p.ws.now();
  const int blits = p.ws.blitCount();

  p.ws.resizeWindow(hwnd, c.w, c.h);
  settle();
  EXPECT_EQ(gHost->Width, c.w);
  EXPECT_EQ(gHost->Height, c.h);
  EXPECT_EQ(gHost->FDrawTarget.rect, (ws::Rect{0, 0, c.w, c.h}));
  const std::size_t cells = static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h);
  EXPECT_EQ(gHost->FHeightA.size(), cells);
  EXPECT_EQ(gHost->FHeightB.size(), cells);
  EXPECT_EQ(gHost->FCurRows.size(), static_cast<std::size_t>(c.h));
  ASSERT_TRUE(gHost->FBackBitmap && gHost->FFrameBitmap);
  EXPECT_EQ(gHost->FBackBitmap->width(), c.w);
  EXPECT_EQ(gHost->FBackBitmap->height(), c.h);
  EXPECT_EQ(gHost->FFrameBitmap->width(), c.w);
  EXPECT_EQ(gHost->FFrameBitmap->height(), c.h);

  // The background, drawn again at the new size.
  std::vector<std::uint32_t> expected;
  switch (c.source) {
    case Source::BuiltIn:
      expected = stretched(assets::get("pond.jpg"), "jpg", c.w, c.h);
      break;
    case Source::Desktop: {
      plat::Picture copy;
      plat::Image img{kScreenW, kScreenH, desktopCopy};
      copy.assign(img);
      auto bmp = nullplat::makeMemoryBitmap(c.w, c.h, 32);
      copy.stretchDraw(*bmp, ws::Rect{0, 0, c.w, c.h});
      expected = pixelsOf(*bmp);
      break;
    }
    case Source::OwnProportional:
    case Source::OwnStretched: {
      // A picture is fitted as it is decoded: the new size shows the one
      // fitted to the screen, fitted again, until a turn decodes the next
      // picture for the new size.
      const bool stretch = c.source == Source::OwnStretched;
      const std::vector<std::uint8_t> bytes = readFile(ownFile);
      plat::Picture pic;
      pic.loadFromMemory(bytes, "png", "own.png", kScreenW, kScreenH);
      plat::PictureRequest fit;
      fit.width = kScreenW;
      fit.height = kScreenH;
      fit.fit = stretch ? plat::PictureFit::Stretch : plat::PictureFit::Proportional;
      pic.assign(plat::fitPicture(pic.image(), fit));
      auto bmp = nullplat::makeMemoryBitmap(c.w, c.h, 32);
      pic.stretchDraw(*bmp,
                      stretch ? ws::Rect{0, 0, c.w, c.h}
                              : ProportionalRect(pic.sourceWidth(), pic.sourceHeight(), c.w, c.h));
      expected = pixelsOf(*bmp);
      break;
    }
  }
  EXPECT_EQ(pixelsOf(*gHost->FBackBitmap), expected);

  // The clocks go on at their pace: the render tick onto the whole new
  // window, the rain (5 drops a tick) and the sailer on the new grid.
  drops.clear();
  p.ws.runUntil(t0 + 500);
  EXPECT_EQ(p.ws.blitCount() - blits, 10);
  EXPECT_EQ(pixelsOf(p.ws.windowSurface(hwnd), c.w, c.h), pixelsOf(*gHost->FFrameBitmap));
  int rain = 0, sailer = 0;
  for (const DropCall& d : drops) {
    if (d.strength == 500) {
      ++sailer;
      continue;
    }
    ++rain;
    EXPECT_LT(d.x, gridW());
    EXPECT_LT(d.y, gridH());
  }
  EXPECT_EQ(rain, 50);
  EXPECT_EQ(sailer, 50);
  EXPECT_THAT(p.ws.messageBoxes(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostResize,
    ::testing::Values(ResizeCase{"BuiltInGrows", Source::BuiltIn, 500, 300},
                      ResizeCase{"BuiltInShrinks", Source::BuiltIn, 120, 90},
                      ResizeCase{"DesktopCopyStretched", Source::Desktop, 400, 200},
                      ResizeCase{"OwnPictureFitted", Source::OwnProportional, 300, 100},
                      ResizeCase{"OwnPictureStretched", Source::OwnStretched, 300, 100}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST_F(EffectHost, SailerFarOutsideAShrunkPondComesBack) {
  store(TSettings{});
  const ws::HWND hwnd = startObserved(kRun);
  gHost->FSettings.DropNums = 0;
  gHost->FSailX = gridW() - 2;
  gHost->FSailY = gridH() - 2;
  p.ws.resizeWindow(hwnd, 60, 40);
  settle();
  drops.clear();
  p.ws.runFor(1000);
  ASSERT_FALSE(drops.empty());
  EXPECT_GE(drops.back().x, -3);
  EXPECT_LE(drops.back().x, gridW() + 3);
  EXPECT_GE(drops.back().y, -3);
  EXPECT_LE(drops.back().y, gridH() + 3);
}

TEST_F(EffectHost, ResizeDuringRotationGivesTheLoaderTheNewSize) {
  TempDir dir;
  std::vector<std::string> list;
  const std::uint32_t colours[] = {0x00102030, 0x00A0B0C0, 0x0033CC66};
  for (int i = 0; i < 3; ++i) {
    auto bmp = nullplat::makeMemoryBitmap(32, 24, 32);
    for (std::int32_t y = 0; y < 24; ++y)
      for (std::int32_t x = 0; x < 32; ++x)
        reinterpret_cast<std::uint32_t*>(bmp->scanLine(y))[x] = colours[i];
    const fs::path f = dir.path / ("p" + std::to_string(i) + ".png");
    plat::writePng(f.string(), bmp->surface());
    list.push_back(f.string());
  }
  TSettings s;
  s.BackType = 3;
  s.BackStretch = true;
  s.BackInterval = 5;
  s.DropScale = 1;
  store(s, list);
  const ws::HWND hwnd = start(kRun);
  settle();
  p.ws.runFor(5000);  // the first rotation tick: entry 1
  ASSERT_TRUE(gHost->FLoader);
  EXPECT_EQ(gHost->FLoader->FWidth, kScreenW);
  EXPECT_THAT(pixelsOf(*gHost->FBackBitmap), ::testing::Each(colours[1]));

  p.ws.resizeWindow(hwnd, 200, 100);
  settle();
  // What was shown is shown again at the new size.
  EXPECT_THAT(pixelsOf(*gHost->FBackBitmap), ::testing::Each(colours[1]));
  EXPECT_EQ(gHost->FBackBitmap->width(), 200);
  p.ws.runFor(5000);  // the next tick: entry 2, at the new size
  EXPECT_EQ(gHost->FLoader->FWidth, 200);
  EXPECT_EQ(gHost->FLoader->FHeight, 100);
  EXPECT_EQ(gHost->FLoader->FDisplay->width(), 200);
  EXPECT_EQ(gHost->FLoader->FDisplay->height(), 100);
  EXPECT_THAT(pixelsOf(*gHost->FBackBitmap), ::testing::Each(colours[2]));
}

// ------------------------------------------------------------ --snapshot

class Snapshot : public ::testing::Test {
 protected:
  // Points the settings store at an empty folder, so the snapshot tests neither read nor change
  // the settings of the person running them.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is changed, since the pointer from getenv need not stay valid
    // after that.
    if (old) savedXdg_ = old;
    // Kept apart from the text, because a variable that was set but empty has to be put back
    // differently from one that was not set.
    hadXdg_ = old != nullptr;
    ::setenv("XDG_CONFIG_HOME", config.path.string().c_str(), 1);
    Settings = TSettings{};
    BackPicList.clear();
  }
  void TearDown() override {
    if (hadXdg_)
      ::setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  // Captures what is printed to the error stream along with the exit code. The capture is ended
  // before the return, so several calls in one test do not mix their output.
  int run(const std::vector<std::string>& args, std::string& err) {
    ::testing::internal::CaptureStderr();
    const int code = RunSnapshot(args);
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }
  TempDir config;
  TempDir out;

 private:
  std::string savedXdg_;
  bool hadXdg_ = false;
};

TEST_F(Snapshot, WritesTheRainyPondAsPng) {
  const fs::path file = out.path / "shot.png";
  std::string err;
  ASSERT_EQ(run({"--snapshot", file.string(), "--frames", "12", "--size", "200x150"}, err), 0)
      << err;
  EXPECT_EQ(err, "");

  // The fixture does not do this, and the test itself needs a decoder to read the file back.
  plat::registerPictureDecoders();
  const std::vector<std::uint8_t> bytes = readFile(file);
  ASSERT_GT(bytes.size(), 8u);
  plat::Picture pic;
  pic.loadFromMemory(bytes, "png", file.string());
  ASSERT_EQ(pic.width(), 200);
  ASSERT_EQ(pic.height(), 150);

  // First run: the built-in picture, bent by the rain in many places.
  const std::vector<std::uint32_t> still = stretched(assets::get("pond.jpg"), "jpg", 200, 150);
  std::size_t changed = 0, same = 0;
  for (std::size_t i = 0; i < still.size(); ++i) {
    const std::uint32_t a = pic.image().pixels[i] & 0xFFFFFFu, b = still[i] & 0xFFFFFFu;
    (a == b ? same : changed) += 1;
  }
  // Of 30,000 pixels more than 1,500 must have moved, and more than 1,500 must not. Together the
  // two show that there is rain and that it falls on the right picture.
  EXPECT_GT(changed, still.size() / 20) << "no rain to be seen";
  EXPECT_GT(same, still.size() / 20) << "not the pond picture";
}

TEST_F(Snapshot, BadArgumentsAreNamed) {
  const std::string f = (out.path / "x.png").string();
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // Each row breaks one rule and names the option that must appear in the message: a missing
  // value, zero or a negative number, text after the digits, a number too large for 32 bits, half
  // a size, an area that is too big, and an unknown option.
  const Case cases[] = {
      {{"--snapshot"}, "--snapshot"},
      {{"--snapshot", "--frames", "3"}, "--snapshot"},
      {{"--snapshot", f, "--frames"}, "--frames"},
      {{"--snapshot", f, "--frames", "0"}, "--frames"},
      {{"--snapshot", f, "--frames", "-2"}, "--frames"},
      {{"--snapshot", f, "--frames", "12x"}, "--frames"},
      {{"--snapshot", f, "--frames", "99999999999"}, "--frames"},
      {{"--snapshot", f, "--size", "800"}, "--size"},
      {{"--snapshot", f, "--size", "0x600"}, "--size"},
      {{"--snapshot", f, "--size", "800x"}, "--size"},
      {{"--snapshot", f, "--size", "100000x100000"}, "--size"},
      {{"--snapshot", f, "--size", "16384x16384"}, "--size"},
      {{"--snapshot", f, "--colour", "red"}, "--colour"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(run(c.args, err), 1) << ::testing::PrintToString(c.args);
    EXPECT_THAT(err, HasSubstr(c.named)) << ::testing::PrintToString(c.args);
  }
  // Wrong arguments must be found before the target file is created.
  EXPECT_FALSE(fs::exists(f));
}

// What is not a file is refused before the first frame, and left as it was:
// a folder everywhere, a device on Windows too (NUL).
TEST_F(Snapshot, WhatIsNotAFileIsRefusedAndLeftAlone) {
  fs::create_directory(out.path / "taken.png");
  std::vector<std::string> targets{(out.path / "taken.png").string()};
#ifdef _WIN32
  targets.push_back("NUL");
#endif
  for (const std::string& target : targets) {
    std::string err;
    EXPECT_EQ(run({"--snapshot", target, "--frames", "1", "--size", "64x48"}, err), 1) << target;
    // The complete text is compared, so the refusal is the one message printed.
    EXPECT_EQ(err, "rainpond: " + target + ": not a regular file\n");
  }
  EXPECT_TRUE(fs::is_empty(out.path / "taken.png"));
  // The folder made above is still the one entry, so no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 1);
}

// Hand-edited "the sailer alone" with the sailer off: still water.
TEST_F(Snapshot, NoDropsAndNoSailerAsStoredLeaveTheWaterStill) {
#ifdef _WIN32
  GTEST_SKIP() << "the settings file is the Linux store; Windows reads the registry";
#endif
  fs::create_directories(config.path / "rainpond");
  // Written as text and not through SaveSettings, to stand for a file the user edited by hand.
  std::ofstream(config.path / "rainpond" / "settings.reg")
      << "REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n"
         "\"DropNums\"=dword:00000000\n\"EffSailer\"=dword:00000000\n";
  // Keeps a copy of every frame, because the surface passed in is the live window and changes with
  // the next one.
  struct Frames : offscreen::FrameSink {
    std::vector<std::vector<std::uint32_t>> shown;
    void frame(const ws::PixelSurface& window, std::uint64_t) override {
      shown.push_back(pixelsOf(window, 320, 240));
    }
    void end(const ws::PixelSurface&, std::uint64_t) override {}
  } frames;
  offscreen::Options o;
  o.frames = 40;
  o.width = 320;
  o.height = 240;
  offscreen::runEffect(o, frames);
  ASSERT_EQ(frames.shown.size(), 40u);
  // Shows that the file was really read. With the defaults still in place the comparison below
  // would be about something else.
  EXPECT_EQ(Settings.DropNums, 0);
  EXPECT_FALSE(Settings.EffSailer);
  std::size_t differ = 0;
  // Compares the first frame with the last: with no rain and no sailer nothing disturbs the water
  // in between, so not one pixel may differ.
  for (std::size_t i = 0; i < frames.shown[0].size(); ++i)
    differ += frames.shown[0][i] != frames.shown[39][i];
  EXPECT_EQ(differ, 0u) << "pixels moved between frame 1 and frame 40";
}

TEST_F(Snapshot, UnwritableFileIsAClearError) {
  const fs::path file = out.path / "no-such-folder" / "shot.png";
  std::string err;
  // The folder is missing, so the path passes as an argument and the failure comes from writing.
  // The exit code is the same as for wrong arguments, and the message has to name the file.
  EXPECT_EQ(run({"--snapshot", file.string(), "--frames", "1", "--size", "64x48"}, err), 1);
  EXPECT_THAT(err, HasSubstr(file.string()));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace

namespace {

// ------------------------------------------------------------ monitors

// Monitors left of and above the primary one: their span starts at a
// negative origin in the desktop's coordinates.
constexpr ws::Rect kTwoMonitors{-1280, -200, 1920, 1080};

class HostMonitors : public EffectHost, public ::testing::WithParamInterface<int> {
 protected:
  // Each desktop pixel names its own place, so that a copy from anywhere
  // else than the monitors' top left shows.
  void paintDesktop() {
    p.ws.setVirtualScreen(kTwoMonitors);
    // Taken after the virtual screen is set, because the desktop then has the new size: 1920 +
    // 1280 by 1080 + 200, which is 3200x1280.
    ws::Bitmap& desk = p.ws.desktop();
    ASSERT_EQ(desk.width(), kTwoMonitors.width());
    ASSERT_EQ(desk.height(), kTwoMonitors.height());
    for (std::int32_t y = 0; y < desk.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(desk.scanLine(y));
      // Rows stay below 4096, so 12 bits hold them and the column sits above without overlap: (5,
      // 7) becomes 0x5007. The largest column, 3199, still fits within 24 bits.
      for (std::int32_t x = 0; x < desk.width(); ++x)
        row[x] = static_cast<std::uint32_t>(x) << 12 | static_cast<std::uint32_t>(y);
    }
  }
};

// The saver frame makes the window and the effect fills it: the ripple
// surface and both pictures span every monitor, and the desktop copy is
// the whole desktop, pixel for pixel. Also through the path that keeps a
// desktop copy for a first picture that cannot be decoded.
TEST_P(HostMonitors, FullScreenRunSpansEveryMonitor) {
  paintDesktop();
  TempDir dir;
  TSettings s;
  s.BackType = GetParam();
  std::vector<std::string> list;
  if (s.BackType == 3) {
    const fs::path bad = dir.path / "broken.jpg";
    const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'};
    writeFile(bad, junk);
    list = {bad.string(), bad.string()};
  }
  store(s, list);
  ws::HWND w = 0;
  {
    // The frame makes the window and the host; the test takes the host
    // and lets the frame go (the window no longer reaches it).
    TSaverFrame frame;
    frame.Mode = SaverMode::Run;
    frame.OnCreate = [](ws::HWND win, std::uint8_t m) -> std::unique_ptr<plat::Form> {
      return CreateEffect(win, m);
    };
    w = frame.CreateSaverWindow(0);
    gHost = std::unique_ptr<TFMain>(dynamic_cast<TFMain*>(frame.Host.release()));
  }
  ASSERT_NE(w, 0u);
  settle();

  EXPECT_EQ(p.ws.window(w)->rect, kTwoMonitors);
  EXPECT_EQ(gHost->FDrawTarget.rect, (ws::Rect{0, 0, 3200, 1280}));
  ASSERT_TRUE(gHost && gHost->FBackBitmap && gHost->FFrameBitmap);
  EXPECT_EQ(gHost->Width, 3200);
  EXPECT_EQ(gHost->Height, 1280);
  EXPECT_EQ(gHost->FHeightA.size(), std::size_t{3200} * 1280);
  EXPECT_EQ(gHost->FCurRows.size(), 1280u);
  EXPECT_FALSE(gHost->FFirstPending);
  EXPECT_THAT(p.ws.messageBoxes(), ::testing::IsEmpty());
  const std::vector<std::uint32_t> desktop = pixelsOf(p.ws.desktop());
  EXPECT_TRUE(pixelsOf(*gHost->FBackBitmap) == desktop) << "the background is not the desktop";
  EXPECT_TRUE(pixelsOf(*gHost->FFrameBitmap) == desktop) << "the frame is not the background";
}

INSTANTIATE_TEST_SUITE_P(BackTypes, HostMonitors, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 2 ? std::string("Desktop")
                                                  : std::string("UndecodableFirstPicture");
                         });

// Where no program may copy the screen, the desktop background is the
// built-in picture rather than black.
TEST_F(EffectHost, DesktopThatCannotBeCopiedShowsTheBuiltInPicture) {
  p.ws.desktopCopyable = false;
  TSettings s;
  s.BackType = 2;
  store(s);
  start(kRun);
  settle();
  ASSERT_TRUE(gHost && gHost->FBackBitmap);
  EXPECT_TRUE(gHost->FBackBuiltIn);
  EXPECT_EQ(pixelsOf(*gHost->FBackBitmap),
            stretched(assets::get("pond.jpg"), "jpg", kScreenW, kScreenH));
}

// Stands in for the desktop's screenshot service: gives its picture, or
// refuses with its reason, and counts the calls.
class FakeShots : public plat::ScreenshotService {
 public:
  std::optional<plat::Image> takeUnasked(std::string& why) override {
    ++takes;
    if (!shot) why = refusal;
    return shot;
  }
  bool askOnce(std::string& why) override {
    why = "not in a run";
    ADD_FAILURE() << "the saver let the desktop ask its user";
    return false;
  }
  std::optional<plat::Image> shot;
  std::string refusal;
  int takes = 0;
};

// A picture whose every pixel names its place.
plat::Image placesPicture(std::int32_t w, std::int32_t h) {
  plat::Image img;
  img.width = w;
  img.height = h;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      img.pixels.push_back(static_cast<std::uint32_t>(x) << 12 | static_cast<std::uint32_t>(y));
  return img;
}

// Where the window system cannot copy the screen, the desktop background
// is the desktop service's screenshot: pixel for pixel where it has the
// span's size, stretched over it where not (a scaled output's device
// pixels, say), in a window as in a full-screen run.
TEST_F(EffectHost, DesktopThatCannotBeCopiedComesFromTheScreenshotService) {
  struct Case {
    const char* name;
    std::int32_t shotW, shotH;
    std::int32_t windowW, windowH;
  };
  for (const Case& c : {Case{"same size", kScreenW, kScreenH, kScreenW, kScreenH},
                        Case{"device pixels", kScreenW * 2, kScreenH * 2, kScreenW, kScreenH},
                        Case{"smaller window", kScreenW, kScreenH, 200, 100}}) {
    SCOPED_TRACE(c.name);
    p.ws.desktopCopyable = false;
    auto shots = std::make_shared<FakeShots>();
    shots->shot = placesPicture(c.shotW, c.shotH);
    plat::services().screenshots = shots;
    TSettings s;
    s.BackType = 2;
    store(s);
    std::ostream* report = plat::reportStream();
    std::ostringstream said;
    std::streambuf* saved = report ? report->rdbuf(said.rdbuf()) : nullptr;
    start(kRun, c.windowW, c.windowH);
    settle();
    if (report) report->rdbuf(saved);
    ASSERT_TRUE(gHost && gHost->FBackBitmap);
    EXPECT_FALSE(gHost->FBackBuiltIn);
    EXPECT_EQ(shots->takes, 1);
    EXPECT_EQ(said.str(), "");
    plat::Picture expected;
    expected.assign(*shots->shot);
    auto bmp = nullplat::makeMemoryBitmap(c.windowW, c.windowH, 32);
    expected.stretchDraw(*bmp, ws::Rect{0, 0, kScreenW, kScreenH});
    EXPECT_EQ(pixelsOf(*gHost->FBackBitmap), pixelsOf(*bmp));
    if (c.shotW == kScreenW) {
      // Pixel for pixel: the shot's top left part, as large as the window.
      std::vector<std::uint32_t> top;
      for (std::int32_t y = 0; y < c.windowH; ++y)
        for (std::int32_t x = 0; x < c.windowW; ++x)
          top.push_back(shots->shot->pixels[static_cast<std::size_t>(y * c.shotW + x)]);
      EXPECT_EQ(pixelsOf(*gHost->FBackBitmap), top);
    }
    gHost.reset();
  }
}

// A desktop neither the window system nor the screenshot service gives is
// said once on the report stream, with both reasons, and the built-in
// picture is shown.
TEST_F(EffectHost, DesktopThatNobodyGivesIsSaidOnce) {
  std::ostream* report = plat::reportStream();
  if (report == nullptr) GTEST_SKIP() << "this platform reports nothing";
  p.ws.desktopCopyable = false;
  auto shots = std::make_shared<FakeShots>();
  shots->refusal = "the desktop portal asks first";
  plat::services().screenshots = shots;
  TSettings s;
  s.BackType = 2;
  store(s);
  std::ostringstream said;
  std::streambuf* saved = report->rdbuf(said.rdbuf());
  start(kRun);
  settle();
  p.ws.runFor(2000);
  report->rdbuf(saved);
  ASSERT_TRUE(gHost);
  EXPECT_TRUE(gHost->FBackBuiltIn);
  EXPECT_EQ(shots->takes, 1);
  EXPECT_EQ(said.str(),
            "rainpond: the desktop: skipped: this window system copies no screen, and the desktop "
            "portal asks first; the default background is shown\n");
}

// The window system's own copy needs no screenshot; nor does the copy kept
// in case the first of the user's pictures cannot be decoded (it would be
// taken at every start).
TEST_F(EffectHost, TheScreenshotServiceIsAskedOnlyForTheDesktopBackground) {
  TempDir dir;
  const fs::path first = dir.path / "first.png";
  writeFile(first, assets::get("pond.jpg"));  // a JPEG by a PNG's name: undecodable
  struct Case {
    const char* name;
    bool copyable;
    std::int32_t backType;
  };
  for (const Case& c : {Case{"copyable desktop", true, 2}, Case{"user's pictures", false, 3},
                        Case{"built-in picture", false, 1}}) {
    SCOPED_TRACE(c.name);
    p.ws.desktopCopyable = c.copyable;
    auto shots = std::make_shared<FakeShots>();
    shots->shot = placesPicture(kScreenW, kScreenH);
    plat::services().screenshots = shots;
    TSettings s;
    s.BackType = c.backType;
    store(s, {first.string()});
    start(kRun);
    settle();
    p.ws.runFor(2000);
    EXPECT_EQ(shots->takes, 0);
    gHost.reset();
  }
}

// A window whose client rectangle cannot be read: the target falls back
// to the span of every monitor, not to the primary one.
TEST_F(EffectHost, TargetWithoutAClientRectangleSpansEveryMonitor) {
  p.ws.setVirtualScreen(kTwoMonitors);
  TSettings s;
  s.BackType = 2;
  store(s);
  gHost = CreateEffect(ws::kNoWindow, kRun);
  ASSERT_TRUE(gHost != nullptr);
  EXPECT_EQ(gHost->FDrawTarget.rect, (ws::Rect{0, 0, 3200, 1280}));
  EXPECT_EQ(gHost->Width, 3200);
  EXPECT_EQ(gHost->Height, 1280);
}

}  // namespace
