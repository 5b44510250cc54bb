// The host's ambient sounds on the null window system: which clips it
// loads, when the thunder and bird timers play, and what a missing device
// changes (nothing visible).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "effect/UMain.h"
#include "platform/null/null.h"
#include "platform/random.h"
#include "platform/services.h"
#include "platform/sound.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "saver/SaverMode.h"
#include "settings/Settings.h"
#include "tests/support/effect_window.h"

namespace {

constexpr std::uint8_t kPreview = ModeByte(SaverMode::Preview);
constexpr std::uint8_t kRun = ModeByte(SaverMode::Run);

class HostSounds : public testing::Test {
 protected:
  void SetUp() override {
    plat::registerPictureDecoders();
    Settings = TSettings{};
    BackPicList.clear();
  }
  void TearDown() override { effect_window::host.reset(); }

  // Stores the switches and starts the effect as the saver frame does:
  // full screen in Run mode, else in a small child window.
  ws::HWND start(std::uint8_t mode, bool thunder, bool bird) {
    TSettings s;
    s.SndThunder = thunder;
    s.SndBird = bird;
    SaveSettings(s, {});
    effect_window::mode = mode;
    ws::WndClass cls;
    cls.name = "HostSoundsTest";
    cls.style = ws::CS_OWNDC;
    cls.proc = effect_window::proc;
    EXPECT_TRUE(ws::registerClass(cls));
    ws::HWND hwnd;
    if (mode == kRun) {
      hwnd = ws::createWindowEx(ws::WS_EX_TOPMOST, cls.name, "Screen Saver",
                                ws::WS_POPUP | ws::WS_VISIBLE, 0, 0, 64, 48, ws::kNoWindow);
    } else {
      ws::WndClass parentCls;
      parentCls.name = "HostSoundsParent";
      parentCls.proc = [](ws::HWND h, ws::UINT m, ws::WPARAM wp, ws::LPARAM lp) {
        return ws::defWindowProc(h, m, wp, lp);
      };
      EXPECT_TRUE(ws::registerClass(parentCls));
      const ws::HWND parent = ws::createWindowEx(0, parentCls.name, "Display", ws::WS_POPUP, 0, 0,
                                                 40, 30, ws::kNoWindow);
      hwnd = ws::createWindowEx(0, cls.name, "Preview", ws::WS_CHILD | ws::WS_VISIBLE, 0, 0, 40, 30,
                                parent);
    }
    EXPECT_NE(hwnd, ws::kNoWindow);
    EXPECT_TRUE(effect_window::host != nullptr);
    EXPECT_TRUE(p.ws.messageBoxes().empty()) << "set-up failed: " << p.ws.messageBoxes().front();
    return hwnd;
  }

  // Virtual times at which clips of `list` were played.
  std::vector<std::uint64_t> timesOf(const std::vector<int>& list) const {
    // The times keep the order of the play log, which lets the tests subtract neighbours to get
    // intervals. The device must exist, as p.sound is not checked.
    std::vector<std::uint64_t> t;
    for (const auto& s : p.sound->played)
      if (std::find(list.begin(), list.end(), s.clip) != list.end()) t.push_back(s.time);
    return t;
  }

  nullplat::NullPlatform p{64, 48};
};

TEST_F(HostSounds, LoadsTwoThunderAndSixBirdClipsInOrder) {
  start(kRun, true, true);
  ASSERT_NE(p.sound, nullptr);
  ASSERT_EQ(effect_window::host->thunderwave.size(), 2u);
  ASSERT_EQ(effect_window::host->BirdWave.size(), 6u);
  const double thunder[] = {8.10, 8.20};
  const double birds[] = {1.85, 1.48, 3.33, 1.69, 2.23, 3.84};
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NEAR(
        p.sound->clips.at(static_cast<std::size_t>(effect_window::host->thunderwave[i])).seconds(),
        thunder[i], 0.005);
  for (std::size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(
        p.sound->clips.at(static_cast<std::size_t>(effect_window::host->BirdWave[i])).seconds(),
        birds[i], 0.005);
}

struct Schedule {
  const char* name;
  std::uint8_t mode;
  bool thunder;
  bool bird;
};
// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const Schedule& s, std::ostream* os) { *os << s.name; }

class HostSoundSchedule : public HostSounds, public testing::WithParamInterface<Schedule> {};

// Ten minutes of a run, the host closed half-way (its sound timers go on).
TEST_P(HostSoundSchedule, PlaysOnlyWhatIsSwitchedOnAtTheRightIntervals) {
  const Schedule c = GetParam();
  const ws::HWND hwnd = start(c.mode, c.thunder, c.bird);
  // The set-up seeds from the clock and places the sailer with it; where
  // its drops land changes how many numbers each tick draws. Both fixed,
  // the run is the same every time.
  plat::randSeed(20240611);
  effect_window::host->FSailX = 3;
  effect_window::host->FSailY = 2;
  p.ws.runUntil(300000);
  ws::destroyWindow(hwnd);
  p.ws.runUntil(600000);

  if (!c.thunder && !c.bird) {
    EXPECT_EQ(p.sound, nullptr) << "a sound device was opened with nothing to play";
    return;
  }
  const auto birds = timesOf(effect_window::host->BirdWave);
  const auto thunder = timesOf(effect_window::host->thunderwave);
  EXPECT_EQ(birds.size() + thunder.size(), p.sound->played.size()) << "a clip of neither list";

  if (!c.bird) {
    EXPECT_TRUE(birds.empty());
  } else {
    ASSERT_GT(birds.size(), 40u);
    EXPECT_EQ(birds.front(), 5000u);
    for (std::size_t i = 1; i < birds.size(); ++i) {
      EXPECT_GE(birds[i] - birds[i - 1], 8000u) << "call " << i;
      EXPECT_LE(birds[i] - birds[i - 1], 12999u) << "call " << i;
    }
    EXPECT_GT(birds.back(), 587000u) << "bird calls stopped";
    std::set<int> heard;
    for (const auto& s : p.sound->played) heard.insert(s.clip);
    for (int clip : effect_window::host->BirdWave)
      EXPECT_TRUE(heard.count(clip)) << "bird clip " << clip << " never played";
  }

  if (!c.thunder) {
    EXPECT_TRUE(thunder.empty());
  } else {
    ASSERT_GT(thunder.size(), 40u);
    EXPECT_EQ(thunder.front(), 10000u);
    bool overlapped = false;
    for (std::size_t i = 1; i < thunder.size(); ++i) {
      EXPECT_GE(thunder[i] - thunder[i - 1], 1u);
      EXPECT_LE(thunder[i] - thunder[i - 1], 14999u);
      // A clap lasts more than 8 s: a shorter gap means two sound at once.
      if (thunder[i] - thunder[i - 1] < 8000) overlapped = true;
    }
    EXPECT_TRUE(overlapped);
    EXPECT_GT(thunder.back(), 585000u) << "thunder stopped";
    std::set<int> heard;
    for (const auto& s : p.sound->played) heard.insert(s.clip);
    for (int clip : effect_window::host->thunderwave)
      EXPECT_TRUE(heard.count(clip)) << "thunder clip " << clip << " never played";
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, HostSoundSchedule,
                         testing::Values(Schedule{"RunBothOff", kRun, false, false},
                                         Schedule{"PreviewBothOff", kPreview, false, false},
                                         Schedule{"RunBirdsOnly", kRun, false, true},
                                         Schedule{"PreviewThunderOnly", kPreview, true, false},
                                         Schedule{"RunBoth", kRun, true, true},
                                         Schedule{"PreviewBoth", kPreview, true, true}),
                         [](const testing::TestParamInfo<Schedule>& info) {
                           // GoogleTest makes this the suffix of the test's name, so the names
                           // must be unique and contain only letters, digits or underscores.
                           return std::string(info.param.name);
                         });

// The mixer runs from each call to a little after the last copy ends, and
// is stopped otherwise, from the start on.
TEST_F(HostSounds, TheMixerStopsWhileNothingSounds) {
  start(kRun, true, true);
  plat::randSeed(7);
  p.ws.runUntil(300000);
  const auto& s = *p.sound;
  ASSERT_GT(s.pauses.size(), 3u) << "never stopped between calls";
  EXPECT_LE(s.pauses.front(), 10u) << "mixing before the first call";
  // The mixer is stopped first, so stops and resumes alternate from a stop. Equal counts mean it
  // was running at the end, one extra stop that it was not.
  ASSERT_TRUE(s.resumes.size() == s.pauses.size() || s.resumes.size() + 1 == s.pauses.size());
  // Each play finds the mixer running: every resume is a play's own time.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sounding;  // [from, to)
  for (const auto& pl : s.played) {
    // Rounds the length up to whole milliseconds: 1480.1 becomes 1481, while an exact 1480 stays
    // as it is.
    const auto ms = static_cast<std::uint64_t>(
        s.clips.at(static_cast<std::size_t>(pl.clip)).seconds() * 1000.0 + 0.999);
    sounding.push_back({pl.time, pl.time + ms});
  }
  for (std::size_t i = 0; i < s.pauses.size(); ++i) {
    const std::uint64_t from = s.pauses[i];
    // Stop i lasts until resume i; a last stop without a resume lasts until the end of the run.
    const std::uint64_t to = i < s.resumes.size() ? s.resumes[i] : 300000;
    for (const auto& [a, b] : sounding) {
      // Both spans are half-open, so a call that starts at the very moment of the resume doesn't
      // count as overlapping the stop.
      EXPECT_FALSE(a < to && b > from) << "a call sounding at " << a << " while stopped " << from;
    }
    if (i < s.resumes.size()) {
      EXPECT_TRUE(std::any_of(s.played.begin(), s.played.end(),
                              [&](const auto& pl) { return pl.time == to; }))
          << "resumed at " << to << " without a call";
    }
    // Stopped soon after the last copy ended (not left running).
    std::uint64_t lastEnd = 0;
    // Copies can overlap, so the latest end counts, not that of the latest call. Before the first
    // call it stays 0, and the stop must come by 400 ms.
    for (const auto& [a, b] : sounding)
      if (a < from) lastEnd = std::max(lastEnd, b);
    EXPECT_LE(from, std::max<std::uint64_t>(lastEnd, 0) + 400) << "stopped late";
  }
}

TEST_F(HostSounds, AZeroThunderDrawKeepsThunderGoing) {
  start(kRun, true, false);
  // A seed whose draws after the clap's random(2) give random(15000) = 0.
  std::uint32_t seed = 0;
  for (;; ++seed) {
    plat::randSeed(seed);
    plat::random(2);
    if (plat::random(15000) == 0) break;
  }
  p.ws.runUntil(3000);
  effect_window::host->Timer1.setEnabled(false);  // no other draws in between
  effect_window::host->TimerRain.setEnabled(false);
  effect_window::host->TimerFish.setEnabled(false);
  plat::randSeed(seed);
  effect_window::host->TimeThunderTimer();
  EXPECT_TRUE(effect_window::host->TimeThunder.enabled());
  EXPECT_EQ(effect_window::host->TimeThunder.interval(), 1u);
  p.ws.runFor(60000);
  const auto thunder = timesOf(effect_window::host->thunderwave);
  ASSERT_GE(thunder.size(), 4u) << "thunder stopped";
  EXPECT_EQ(thunder[0], 3000u);
  // The window system's shortest timer period is the only wait.
  EXPECT_LE(thunder[1], 3010u) << "the next clap follows at once";
}

TEST_F(HostSounds, WithoutADeviceTheEffectRunsAndNothingIsShown) {
  plat::services().openSound = [this]() -> std::unique_ptr<plat::SoundDevice> {
    return std::make_unique<nullplat::RecordingSound>(p.ws, false);
  };
  start(kRun, true, true);
  ASSERT_FALSE(effect_window::host->DXSound1->available());
  EXPECT_EQ(effect_window::host->BirdWave.size(), 6u);
  const int before = p.ws.blitCount();
  p.ws.runUntil(60000);
  EXPECT_GT(p.ws.blitCount(), before + 500) << "rendering stopped";
  EXPECT_TRUE(p.ws.messageBoxes().empty()) << p.ws.messageBoxes().front();
}

}  // namespace
