// The effect's options for one run: what the effect gets from them, the
// messages for bad ones, their place among the other arguments, and the
// folder --pictures reads.
#include "saver/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "effect/UMain.h"
#include "platform/null/null.h"
#include "platform/short_path.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "saver/SaverMode.h"
#include "settings/RunOverrides.h"
#include "settings/Settings.h"
#include "tests/support/effect_window.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// startWith compares its mode with kRun to choose between the full-size top-level window and the
// small child window.
constexpr std::uint8_t kPreview = ModeByte(SaverMode::Preview);
constexpr std::uint8_t kRun = ModeByte(SaverMode::Run);

// The file holds the single letter x and no picture data, so a case can go by its name and place
// but not by its content. The stream is a temporary and closes at the end of the statement, so the
// file is complete on return.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// In C++20 u8string() returns char8_t text, which does not convert to std::string, so the bytes
// are copied over. Unlike string(), this gives UTF-8 on Windows as well.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// The settings, the picture list, the overrides and the host are globals that outlive a test, so
// they are reset around each one. A test saves settings, calls startWith, and then reads the
// result through run() and the host.
class RunOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes before any option is parsed. The other tests that hand an existing folder to
    // TakeEffectOptions register the decoders first too.
    plat::registerPictureDecoders();
    Settings = TSettings{};
    BackPicList.clear();
    effect_window::run = TRunOverrides{};
  }
  void TearDown() override {
    // The host goes here and not later, because gtest destroys the fixture's members after
    // TearDown: the platform `p` still exists while the host shuts down.
    effect_window::host.reset();
    effect_window::run = TRunOverrides{};
  }

  // The settings the effect runs with after the options in `args`.
  void startWith(const Args& args, std::uint8_t mode = kRun) {
    // The list has the shape of argv, with the program's name first. The name has to come back
    // untouched and alone, which shows that all the words of `args` were taken as effect options.
    Args all{"rainpond"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(TakeEffectOptions(all, effect_window::run), Args{"rainpond"});
    // The mode and the overrides must be set before the window is created: the host exists by the
    // time createWindowEx returns, as the last assertion checks.
    effect_window::mode = mode;
    ws::WndClass cls;
    cls.name = "RunOptionsTest";
    cls.style = ws::CS_OWNDC;
    cls.proc = effect_window::proc;
    ws::registerClass(cls);
    ws::HWND parent = ws::kNoWindow;
    // A preview is a WS_CHILD window and needs a parent, so a plain popup of the same 80 by 60
    // size stands in for the display box. A full run has no parent.
    if (mode != kRun) {
      ws::WndClass parentCls;
      parentCls.name = "RunOptionsParent";
      parentCls.proc = ws::defWindowProc;
      ws::registerClass(parentCls);
      parent = ws::createWindowEx(0, parentCls.name, "Display", ws::WS_POPUP, 0, 0, 80, 60,
                                  ws::kNoWindow);
    }
    const ws::HWND hwnd =
        mode == kRun
            ? ws::createWindowEx(ws::WS_EX_TOPMOST, cls.name, "Screen Saver",
                                 ws::WS_POPUP | ws::WS_VISIBLE, 0, 0, 160, 120, ws::kNoWindow)
            : ws::createWindowEx(0, cls.name, "Preview", ws::WS_CHILD | ws::WS_VISIBLE, 0, 0, 80,
                                 60, parent);
    // ASSERT macros return from the function they stand in and therefore need one that returns
    // void, so this helper hands its result over through effect_window::host.
    ASSERT_NE(hwnd, ws::kNoWindow);
    ASSERT_TRUE(effect_window::host != nullptr);
  }

  // The settings the host runs with.
  static const TSettings& run() { return effect_window::host->FSettings; }

  // The screen has the same 160 by 120 size as the window startWith opens for a full run.
  nullplat::NullPlatform p{160, 120};
  TempDir scratch{"rainpond-options"};
};

// The stored settings every case starts from: none of them is a default,
// so an option that did nothing would show.
TSettings storedSettings() {
  TSettings s;
  s.DropNums = 77;
  s.DropWeight = 444;
  s.DropDuration = 33;
  // Scale 2 is the block texture and 1 the pixel texture, as the texture cases below show.
  s.DropScale = 2;
  s.SndThunder = true;
  s.SndBird = false;
  s.EffSailer = true;
  // Type 2 is the desktop; --background builtin gives 1 and --pictures gives 3.
  s.BackType = 2;
  s.RandomPlay = false;
  s.BackInterval = 17;
  s.BackStretch = false;
  return s;
}

// A case names just the fields its options change. The test compares the others with the stored
// values too, so an option that disturbs a neighbouring field fails as well.
struct GoodCase {
  const char* name;
  Args args;
  std::function<void(TSettings&)> expect;  // applied to storedSettings()
};

// gtest finds this by argument lookup and prints the case's name in a failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

// RunOptions is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RunOptionsGood : public RunOptions, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(RunOptionsGood, TheEffectRunsWithThemAndTheStoreKeepsItsValues) {
  const GoodCase& c = GetParam();
  // The store is filled before the host starts, since the case None, with no options at all,
  // expects these values in the run.
  SaveSettings(storedSettings(), {});
  startWith(c.args);
  TSettings want = storedSettings();
  // For DropsLow this turns the stored 77 into 10 and leaves the other fields of `want` as they
  // were.
  c.expect(want);
  EXPECT_EQ(run().DropNums, want.DropNums);
  EXPECT_EQ(run().DropWeight, want.DropWeight);
  EXPECT_EQ(run().DropDuration, want.DropDuration);
  EXPECT_EQ(run().DropScale, want.DropScale);
  EXPECT_EQ(run().SndThunder, want.SndThunder);
  EXPECT_EQ(run().SndBird, want.SndBird);
  EXPECT_EQ(run().EffSailer, want.EffSailer);
  EXPECT_EQ(run().BackType, want.BackType);
  EXPECT_EQ(run().RandomPlay, want.RandomPlay);
  EXPECT_EQ(run().BackInterval, want.BackInterval);
  EXPECT_EQ(run().BackStretch, want.BackStretch);
  // What the host made of them.
  EXPECT_EQ(effect_window::host->FScale, want.DropScale);
  EXPECT_EQ(effect_window::host->FDropWeight, want.DropWeight);
  EXPECT_EQ(effect_window::host->FDropDuration, want.DropDuration);
  // The timers show whether an effect is really active and not just set. With no options, fish and
  // thunder are on and birds are off; SwitchesOff expects all three off.
  EXPECT_EQ(effect_window::host->TimerFish.enabled(), want.EffSailer);
  EXPECT_EQ(effect_window::host->TimeThunder.enabled(), want.SndThunder);
  EXPECT_EQ(effect_window::host->TimeBird.enabled(), want.SndBird);
  // The host is destroyed before the load, so a save made during its shutdown would be noticed
  // too.
  effect_window::host.reset();

  // Never saved: the next load reads what was stored.
  LoadSettings();
  // The comparison is with a fresh copy of the stored values and not with `want`: after DropsLow
  // the run had 10 drops, but the load must give 77 again.
  const TSettings s = storedSettings();
  EXPECT_EQ(Settings.DropNums, s.DropNums);
  EXPECT_EQ(Settings.DropScale, s.DropScale);
  EXPECT_EQ(Settings.EffSailer, s.EffSailer);
  EXPECT_EQ(Settings.BackType, s.BackType);
  EXPECT_TRUE(BackPicList.empty());
}

// The limits themselves are accepted: 10 and 200 drops, weight 100 and 1000, duration 5 and 95.
// The bad cases further down try 9, 201, 99, 4 and 96. The last argument makes the case's name
// part of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsGood,
    ::testing::Values(
        GoodCase{"None", {}, [](TSettings&) {}},
        GoodCase{"DropsLow", {"--drops", "10"}, [](TSettings& s) { s.DropNums = 10; }},
        GoodCase{"DropsHigh", {"--drops", "200"}, [](TSettings& s) { s.DropNums = 200; }},
        GoodCase{"Weight", {"--weight", "1000"}, [](TSettings& s) { s.DropWeight = 1000; }},
        GoodCase{"WeightLow", {"--weight", "100"}, [](TSettings& s) { s.DropWeight = 100; }},
        GoodCase{"Duration", {"--duration", "5"}, [](TSettings& s) { s.DropDuration = 5; }},
        GoodCase{"DurationHigh", {"--duration", "95"}, [](TSettings& s) { s.DropDuration = 95; }},
        GoodCase{"TexturePixel", {"--texture", "pixel"}, [](TSettings& s) { s.DropScale = 1; }},
        GoodCase{"TextureBlock",
                 {"--texture", "pixel", "--texture", "block"},
                 [](TSettings& s) { s.DropScale = 2; }},
        GoodCase{"SwitchesOff",
                 {"--no-sailer", "--no-thunder"},
                 [](TSettings& s) {
                   // Both switches are stored as true, so there is something to turn off; SndBird
                   // is stored as false and stays so.
                   s.EffSailer = false;
                   s.SndThunder = false;
                 }},
        GoodCase{"SwitchesOn", {"--birds"}, [](TSettings& s) { s.SndBird = true; }},
        GoodCase{"LastSwitchWins",
                 {"--no-sailer", "--sailer"},
                 [](TSettings& s) { s.EffSailer = true; }},
        GoodCase{
            "BackgroundBuiltin", {"--background", "builtin"}, [](TSettings& s) { s.BackType = 1; }},
        GoodCase{"BackgroundDesktop",
                 {"--texture", "pixel", "--background", "desktop"},
                 [](TSettings& s) {
                   // The visible change here is the scale, from 2 to 1; the background keeps type
                   // 2.
                   s.DropScale = 1;
                   s.BackType = 2;
                 }}),
    [](const ::testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

TEST_F(RunOptions, PicturesFolderWithItsOptionsBecomesTheRotation) {
  SaveSettings(storedSettings(), {});
  const fs::path dir = scratch.path / "pics";
  fs::create_directory(dir);
  touch(dir / "b.png");
  touch(dir / "a.jpg");
  // The stored values are type 2, no random order, 17 seconds and no stretching, so each of these
  // options has to change something.
  startWith({"--pictures", utf8(dir), "--random", "--interval", "30", "--stretch"});
  EXPECT_EQ(run().BackType, 3);
  // The folder is the one entry: its pictures are listed by the run.
  EXPECT_EQ(effect_window::host->FPicList, (Args{utf8(dir)}));
  EXPECT_EQ(run().BackPic, utf8(dir));
  EXPECT_TRUE(run().RandomPlay);
  EXPECT_EQ(run().BackInterval, 30);
  EXPECT_TRUE(run().BackStretch);
  EXPECT_TRUE(effect_window::host->TimerBack.enabled());
  // The setting is in seconds and the timer in milliseconds: 30 becomes 30000.
  EXPECT_EQ(effect_window::host->TimerBack.interval(), 30000u);
  effect_window::host.reset();
  // As in the cases above, nothing of the run may reach the store: the type is 2 again and the
  // list is as empty as it was saved.
  LoadSettings();
  EXPECT_EQ(Settings.BackType, 2);
  EXPECT_TRUE(BackPicList.empty());
}

// Of two rival options the later one wins: --random or --shuffle for the
// order, --stretch or --fill for the fit.
TEST(RunOptionsRivals, TheLaterOfTwoRivalsWins) {
  // No window or host is needed here: the options are parsed into a local TRunOverrides and
  // applied to local settings, so no global settings are touched.
  plat::registerPictureDecoders();
  TempDir scratch("rainpond-rivals");
  touch(scratch.path / "a.png");
  const std::string dir = utf8(scratch.path);
  enum { InOrder, Random, Shuffle };
  enum { Proportional, Fill, Stretch };
  struct Case {
    bool storedShuffleAndFill;  // else nothing of these is stored
    Args options;
    int order, fit;  // what the run plays
  };
  const Case cases[] = {
      {false, {"--shuffle"}, Shuffle, Proportional},
      {false, {"--random", "--shuffle"}, Shuffle, Proportional},
      {false, {"--shuffle", "--random"}, Random, Proportional},
      {true, {"--random"}, Random, Fill},
      {false, {"--fill"}, InOrder, Fill},
      {false, {"--fill", "--stretch"}, InOrder, Stretch},
      {false, {"--stretch", "--fill"}, InOrder, Fill},
      {true, {"--stretch"}, Shuffle, Stretch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    // The four options are refused without --pictures, so each command line starts with a folder
    // that holds one picture.
    Args args{"rainpond", "--pictures", dir};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // New overrides for each case, so that a choice from the row before cannot carry over.
    TRunOverrides o;
    TakeEffectOptions(args, o);
    TSettings s;
    // The two stored flags are set together, which lets one row check both that a rival is
    // replaced and that an untouched choice survives.
    s.ShufflePlay = s.BackFill = c.storedShuffleAndFill;
    std::vector<std::string> list;
    ApplyRunOverrides(o, s, list);
    // Shuffle is tested first, so a stored shuffle that was not cleared would hide --random. For
    // the row with stored flags and --random, ShufflePlay must become false and RandomPlay true,
    // while BackFill stays true and gives Fill.
    EXPECT_EQ(s.ShufflePlay ? Shuffle : s.RandomPlay ? Random : InOrder, c.order);
    EXPECT_EQ(s.BackStretch ? Stretch : s.BackFill ? Fill : Proportional, c.fit);
  }
  TRunOverrides o;
  // Like --random and --stretch, these two are errors when no --pictures is given.
  EXPECT_THROW(TakeEffectOptions({"rainpond", "--shuffle"}, o), OptionError);
  EXPECT_THROW(TakeEffectOptions({"rainpond", "--fill"}, o), OptionError);
}

TEST_F(RunOptions, PreviewStillForcesItsOwnValues) {
  SaveSettings(storedSettings(), {});
  // The options ask for values that differ from the ones the preview forces, so a forced value
  // cannot be mistaken for an option that got through.
  startWith({"--drops", "150", "--weight", "900", "--duration", "60", "--texture", "block",
             "--sailer", "--no-thunder", "--background", "builtin"},
            kPreview);
  // Forced values are not bound by the option ranges: 1 drop is below the lowest --drops of 10,
  // and weight 50 is below the lowest --weight of 100.
  EXPECT_EQ(run().DropNums, 1);
  EXPECT_EQ(run().DropWeight, 50);
  EXPECT_EQ(run().DropDuration, 90);
  EXPECT_EQ(run().DropScale, 1);
  EXPECT_FALSE(run().EffSailer);
  EXPECT_FALSE(effect_window::host->TimerFish.enabled());
  // What the preview does not force comes from the options.
  EXPECT_FALSE(run().SndThunder);
  // The store says thunder on and background type 2; false and 1 can therefore only come from
  // --no-thunder and --background builtin.
  EXPECT_EQ(run().BackType, 1);
}

// The message is compared as a whole, so a change of wording in the parser has to be repeated
// here.
struct BadCase {
  const char* name;
  Args args;
  std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RunOptionsBad : public RunOptions, public ::testing::WithParamInterface<BadCase> {};

TEST_P(RunOptionsBad, AreRefusedWithAMessageNamingThem) {
  const BadCase& c = GetParam();
  Args all{"rainpond"};
  all.insert(all.end(), c.args.begin(), c.args.end());
  // If the parser accepts the arguments, this text stays and shows up in the failed comparison.
  std::string message = "(nothing thrown)";
  try {
    TRunOverrides o;
    TakeEffectOptions(all, o);
  } catch (const OptionError& e) {
    // The text is copied here because the exception, and what what() points to, ends with the
    // handler. Folder errors such as PicturesNoFolder arrive here as well.
    message = e.what();
  }
  EXPECT_EQ(message, c.message);
}

// DropsHuge is above the largest unsigned 64-bit number, 18446744073709551615, and must be refused
// like any value out of range, without wrapping round. In WeightNegative the word after the option
// is its value even though it starts with a dash. DropsLong shows 98 digits, a three-byte ellipsis
// and 98 digits: 199 bytes for 100,000.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunOptionsBad,
    ::testing::Values(
        BadCase{
            "DropsWord", {"--drops", "abc"}, "--drops: expects a number from 10 to 200, not 'abc'"},
        BadCase{
            "DropsBelow", {"--drops", "9"}, "--drops: expects a number from 10 to 200, not '9'"},
        BadCase{"DropsAbove",
                {"--drops", "201"},
                "--drops: expects a number from 10 to 200, not '201'"},
        BadCase{"DropsTrailing",
                {"--drops", "50x"},
                "--drops: expects a number from 10 to 200, not '50x'"},
        BadCase{"DropsEmpty", {"--drops", ""}, "--drops: expects a number from 10 to 200, not ''"},
        BadCase{"DropsHuge",
                {"--drops", "99999999999999999999"},
                "--drops: expects a number from 10 to 200, not '99999999999999999999'"},
        BadCase{"DropsMissing", {"/s", "--drops"}, "--drops: a value is missing"},
        // A pasted 100 kB value is shown as a long path is; control
        // characters are written out.
        BadCase{"DropsLong",
                {"--drops", std::string(100'000, '7')},
                "--drops: expects a number from 10 to 200, not '" + std::string(98, '7') +
                    "\xE2\x80\xA6" + std::string(98, '7') + "'"},
        BadCase{"TextureControls",
                {"--texture", "\x1b]0;title\x07\tx\r\n\x7f\xC2\x9B"},
                "--texture: expects pixel or block, not "
                "'\\x1b]0;title\\x07\\tx\\r\\n\\x7f\\xc2\\x9b'"},
        BadCase{"WeightBelow",
                {"--weight", "99"},
                "--weight: expects a number from 100 to 1000, not '99'"},
        BadCase{"WeightNegative",
                {"--weight", "-300"},
                "--weight: expects a number from 100 to 1000, not '-300'"},
        BadCase{"DurationAbove",
                {"--duration", "96"},
                "--duration: expects a number from 5 to 95, not '96'"},
        BadCase{"DurationBelow",
                {"--duration", "4"},
                "--duration: expects a number from 5 to 95, not '4'"},
        BadCase{"IntervalAbove",
                {"--pictures", "/nowhere", "--interval", "31"},
                "--interval: expects a number from 5 to 30, not '31'"},
        BadCase{
            "Texture", {"--texture", "Pixel"}, "--texture: expects pixel or block, not 'Pixel'"},
        BadCase{"Background",
                {"--background", "pictures"},
                "--background: expects builtin or desktop, not 'pictures'"},
        BadCase{"RandomAlone", {"--random"}, "--random: only goes with --pictures"},
        BadCase{"IntervalAlone", {"--interval", "10"}, "--interval: only goes with --pictures"},
        BadCase{"StretchAlone", {"--root", "--stretch"}, "--stretch: only goes with --pictures"},
        BadCase{"BackgroundAndPictures",
                {"--background", "desktop", "--pictures", "/tmp"},
                "--background and --pictures both choose the background: give one"},
        BadCase{"PicturesMissing", {"--pictures"}, "--pictures: a value is missing"},
        BadCase{"PicturesEmpty", {"--pictures", ""}, "--pictures: expects a folder, not ''"},
        BadCase{"PicturesNoFolder",
                {"--pictures", "/nowhere/at/all"},
                "--pictures: cannot open the folder '/nowhere/at/all': No such file or "
                "directory"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(RunOptionsPlace, AreTakenOutAnywhereAndTheRestKeepsItsOrder) {
  struct Case {
    Args in, rest;
  };
  // An option with a value takes two words out and a switch one: after --no-birds goes, 1234
  // stands next to /p again. Words the effect does not know, such as --display with its :9 or
  // --unknown, stay where they are and are not refused here.
  for (const Case& c : {
           Case{{"rainpond", "--drops", "50", "/s"}, {"rainpond", "/s"}},
           Case{{"rainpond", "/p", "--no-birds", "1234"}, {"rainpond", "/p", "1234"}},
           Case{{"rainpond", "--root", "--duration", "40", "--display", ":9", "--no-thunder"},
                {"rainpond", "--root", "--display", ":9"}},
           Case{{"rainpond", "--snapshot", "a.png", "--texture", "pixel", "--frames", "1",
                 "--weight", "500"},
                {"rainpond", "--snapshot", "a.png", "--frames", "1"}},
           Case{{"rainpond", "--sailer", "--record", "a.webp", "--size", "8x8", "--birds"},
                {"rainpond", "--record", "a.webp", "--size", "8x8"}},
           Case{{"rainpond", "/c", "--background", "builtin"}, {"rainpond", "/c"}},
           Case{{"rainpond", "--window", "--unknown"}, {"rainpond", "--window", "--unknown"}},
       }) {
    TRunOverrides o;
    EXPECT_EQ(TakeEffectOptions(c.in, o), c.rest) << ::testing::PrintToString(c.in);
  }
}

TEST(RunOptionsPlace, FpsGoesWithEveryMode) {
  for (const Args& mode : {Args{"/s"}, Args{"/p", "1234"}, Args{"--root"}, Args{"--window"},
                           Args{"--window-id", "0x42"}, Args{"--snapshot", "a.png"},
                           Args{"--record", "a.webp"}, Args{}}) {
    // The flag is tried in every gap, ends included. For /p 1234 that gives --fps /p 1234, then /p
    // --fps 1234, then /p 1234 --fps; the middle one separates a mode from its value.
    for (std::size_t at = 0; at <= mode.size(); ++at) {
      Args in{"rainpond"};
      in.insert(in.end(), mode.begin(), mode.end());
      // The 1 skips the program's name, which always stays first.
      in.insert(in.begin() + 1 + std::ptrdiff_t(at), "--fps");
      Args rest{"rainpond"};
      rest.insert(rest.end(), mode.begin(), mode.end());
      TRunOverrides o;
      EXPECT_EQ(TakeEffectOptions(in, o), rest) << ::testing::PrintToString(in);
      EXPECT_TRUE(o.ShowFps) << ::testing::PrintToString(in);
    }
  }
  // Without the flag the override stays off.
  TRunOverrides o;
  TakeEffectOptions({"rainpond", "/s"}, o);
  EXPECT_FALSE(o.ShowFps);
}

TEST(RunOptionsPlace, TakenOptionsAskForTheSameLookFromAnotherFolder) {
  plat::registerPictureDecoders();
  TempDir scratch("rainpond-taken");
  fs::create_directory(scratch.path / "pics");
  touch(scratch.path / "pics" / "a.png");
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is changed so that the relative name pics
  // is found, and put back before the comparison, so the absolute path in `taken` must have been
  // made during parsing.
  fs::current_path(scratch.path);
  TRunOverrides o;
  Args taken;
  const Args rest = TakeEffectOptions({"rainpond", "--drops", "100", "--idle", "5", "--pictures",
                                       "pics", "--fps", "--random", "--display", ":1"},
                                      o, &taken);
  fs::current_path(before);
  EXPECT_EQ(rest, (Args{"rainpond", "--idle", "5", "--display", ":1"}));
  // The folder is absolute: the same pictures from any working folder.
  EXPECT_EQ(taken, (Args{"--drops", "100", "--pictures", utf8(fs::absolute(scratch.path / "pics")),
                         "--fps", "--random"}));
  // A value that looks like another option is the option's own.
  const std::string pics = utf8(fs::absolute(scratch.path / "pics"));
  // --pictures is taken out although it follows --idle directly, and both --idle words remain.
  // `taken` ends up with this call's options alone, so the call replaces what the first one left
  // there.
  EXPECT_EQ(TakeEffectOptions({"rainpond", "--idle", "--pictures", pics, "--idle"}, o, &taken),
            (Args{"rainpond", "--idle", "--idle"}));
  EXPECT_EQ(taken, (Args{"--pictures", pics}));
}

// ------------------------------------------------------------ the folder

// --pictures takes the folder itself, as a folder entry of the stored list
// is taken: its pictures are listed by the run (tests/library_test.cpp).
TEST(PictureFolder, TheFolderStandsForItsPictures) {
  plat::registerPictureDecoders();
  TempDir scratch("rainpond-folder");
  // The one picture lies two levels down, which is enough for the folder to be accepted.
  fs::create_directories(scratch.path / "2019" / "summer");
  touch(scratch.path / "2019" / "summer" / "a.png");
  TRunOverrides o;
  TakeEffectOptions({"rainpond", "--pictures", utf8(scratch.path)}, o);
  // Pictures may be unset, so this has to hold before it is dereferenced below.
  ASSERT_TRUE(o.Pictures);
  EXPECT_EQ(*o.Pictures, Args{utf8(scratch.path)});
}

TEST(PictureFolder, AFolderWithoutPicturesOrNoFolderIsAnError) {
  TempDir scratch("rainpond-folder");
  const fs::path d = scratch.path;
  // The extensions are passed in without dots, so this test needs no registered decoders.
  const Args ext{"jpg", "png"};
  // Only OptionTargetError is caught; an exception of another kind would leave the lambda and fail
  // the test.
  const auto messageFor = [&](const fs::path& p) {
    try {
      CheckPictureFolder(utf8(p), ext);
    } catch (const OptionTargetError& e) {
      return std::string(e.what());
    }
    return std::string("(nothing thrown)");
  };
  EXPECT_EQ(messageFor(d),
            "--pictures: the folder '" + utf8(d) + "' holds no picture this program can show");
  // Only what the rotation leaves out: a hidden picture, another file, a
  // picture in a hidden folder, in a thumbnails folder or under .nomedia.
  touch(d / ".hidden.jpg");
  touch(d / "text.txt");
  fs::create_directories(d / ".cache");
  touch(d / ".cache" / "a.jpg");
  fs::create_directories(d / "@eaDir");
  touch(d / "@eaDir" / "a.jpg");
  fs::create_directories(d / "phone" / "deeper");
  // The marker lies one level above the picture, so it has to rule out the folders below it as
  // well.
  touch(d / "phone" / ".nomedia");
  touch(d / "phone" / "deeper" / "a.jpg");
  EXPECT_EQ(messageFor(d),
            "--pictures: the folder '" + utf8(d) + "' holds no picture this program can show");
  // A picture in a subfolder is one.
  fs::create_directory(d / "sub");
  // The ignored files are still there; one usable picture beside them turns the same folder from
  // refused to accepted.
  touch(d / "sub" / "deep.jpg");
  EXPECT_EQ(messageFor(d), "(nothing thrown)");
  EXPECT_EQ(messageFor(d / "text.txt"),
            "--pictures: '" + utf8(d / "text.txt") + "' is not a folder");

  // A folder that cannot be read (root reads every folder: nothing to see).
  fs::create_directory(d / "closed");
  touch(d / "closed" / "a.jpg");
  fs::permissions(d / "closed", fs::perms::none);
  std::error_code ec;
  // The folder is first opened here with an error code, which reports a failure without throwing.
  // If it opens in spite of its permissions, there is nothing to compare and the check is left
  // out.
  if (fs::directory_iterator(d / "closed", ec); ec) {
    EXPECT_THAT(messageFor(d / "closed"),
                ::testing::StartsWith("--pictures: the folder '" + utf8(d / "closed") +
                                      "' cannot be read: "));
  }
  // Without its permissions back, an ordinary user could not list the folder or delete the picture
  // in it.
  fs::permissions(d / "closed", fs::perms::owner_all);
}

// What is wrong with a folder is not a usage error (main prints the usage
// for OptionError alone) and says why in the system's words; a path of
// thousands of characters is shown by its start and end.
TEST(PictureFolder, AnUnusableFolderSaysWhyWithItsPathShortened) {
  // The path comes to 14 + 2000 + 1 + 3000 + 8 = 5023 characters, and both long names exceed the
  // 255 bytes that Linux file systems commonly allow for one name.
  const std::string start = "/tmp/rainpond-" + std::string(2000, 'a');
  const std::string path = start + "/" + std::string(3000, 'b') + "/the-end";
  ASSERT_GT(path.size(), 5000u);
  std::string message = "(nothing thrown)";
  try {
    CheckPictureFolder(path, {"jpg"});
  } catch (const OptionTargetError& e) {
    message = e.what();
  }
  EXPECT_THAT(message,
              ::testing::StartsWith("--pictures: cannot open the folder '/tmp/rainpond-aaa"));
  // The cut runs from the first long name into the second. The literal is split in two because b
  // is a hexadecimal digit and would otherwise be read as part of the \xA6 escape.
  EXPECT_THAT(message, ::testing::HasSubstr("aaa\xE2\x80\xA6"
                                            "bbb"));
  // The system's own words: Linux refuses the name's length, Windows finds
  // no such folder.
#ifdef _WIN32
  EXPECT_THAT(message, ::testing::HasSubstr("bbb/the-end': "));
#else
  EXPECT_THAT(message, ::testing::EndsWith("bbb/the-end': File name too long"));
#endif
  // The bound leaves room for the shortened path and the words around it, but not for the 5023
  // characters.
  EXPECT_LT(message.size(), 300u);

  // A malformed command line is the other kind.
  TRunOverrides o;
  bool target = false, malformed = false;
  try {
    TakeEffectOptions({"rainpond", "--drops", "x"}, o);
  } catch (const OptionTargetError&) {
    // The narrower type has to be caught first: a handler for OptionError placed above it would
    // take both kinds, and the two could not be told apart.
    target = true;
  } catch (const OptionError&) {
    malformed = true;
  }
  EXPECT_TRUE(malformed);
  EXPECT_FALSE(target);
}

TEST(ShortPath, KeepsStartAndEndAndWholeCharacters) {
  EXPECT_EQ(plat::shortPath("/short/enough"), "/short/enough");
  // A path of exactly the limit is still returned whole; shortening starts beyond it.
  const std::string exact(plat::kShortPathLimit, 'x');
  EXPECT_EQ(plat::shortPath(exact), exact);
  // Two-byte characters: no cut falls inside one.
  std::string wide;
  while (wide.size() < 400) wide += "\xC3\xA9";
  // The 200 two-byte characters make 400 bytes, and the one-byte slash in front shifts them to odd
  // positions, so a cut at a fixed even offset would split one.
  const std::string s = plat::shortPath("/" + wide);
  // At most and not exactly the limit, because moving a cut back to a character's edge can cost a
  // byte.
  EXPECT_LE(s.size(), plat::kShortPathLimit);
  const std::size_t dots = s.find("\xE2\x80\xA6");
  // The sums below use this position and mean nothing if no ellipsis was found.
  ASSERT_NE(dots, std::string::npos);
  EXPECT_EQ(s.substr(0, 1), "/");
  // Both halves are whole characters: é pairs after the "/" and before the end.
  EXPECT_EQ((dots - 1) % 2, 0u);
  // The 3 is the ellipsis's length in bytes. An even rest means whole characters: 98 bytes at the
  // end are 49 of them, while a start of 98 bytes would be the slash and 97 bytes, which leaves
  // half a character.
  EXPECT_EQ((s.size() - dots - 3) % 2, 0u);
  EXPECT_EQ(s.substr(s.size() - 2), "\xC3\xA9");
}

}  // namespace
