// The settings dialog's handlers on fake controls, with the null platform's
// memory store.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/null/null.h"
#include "platform/pictures.h"
#include "platform/services.h"
#include "settings/RunOverrides.h"
#include "settings/Settings.h"
#include "settings/UBallpara.h"
#include "tests/support/fake_dialog.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using fake_dialog::FakeCheckBox;
using fake_dialog::FakeList;
using fake_dialog::FakeOpen;
using fake_dialog::FakeOpenFolder;
using fake_dialog::FakePicture;
using fake_dialog::FakeRadio;
using fake_dialog::FakeSpin;
using fake_dialog::FakeTrackBar;

// ---------------------------------------------------------------- fakes
struct FakeView : dlg::SettingsView {
  FakeView() : dropNum(10, 200), dropDur(5, 95), dropWeight(100, 1000), dropScale(1, 2) {
    tbDropNum = &dropNum;
    tbDropDur = &dropDur;
    tbDropWeight = &dropWeight;
    tbDropScale = &dropScale;
    cbThunder = &thunder;
    cbBird = &bird;
    cbSailer = &sailer;
    for (auto [button, group] : {std::pair{&def, &background},
                                 {&desk, &background},
                                 {&user, &background},
                                 {&play1, &order},
                                 {&play2, &order},
                                 {&play3, &order},
                                 {&scale, &fit},
                                 {&stretch, &fit},
                                 {&fill, &fit},
                                 {&span, &monitors},
                                 {&each, &monitors},
                                 {&mainOnly, &monitors}}) {
      button->group = group;
      group->push_back(button);
    }
    rbDefault = &def;
    rbDesk = &desk;
    rbUser = &user;
    rbBackPlay1 = &play1;
    rbBackPlay2 = &play2;
    rbBackPlay3 = &play3;
    rbBackScale = &scale;
    rbBackStretch = &stretch;
    rbBackFill = &fill;
    rbMonitorsSpan = &span;
    rbMonitorsEach = &each;
    rbMonitorsMain = &mainOnly;
    btnBack = &back;
    btnBackFolder = &backFolder;
    btnDeleteBack = &deleteBack;
    btnOk = &ok;
    btnCancel = &cancel;
    edtBack = &list;
    backInt = &interval;
    Image1 = &image;
    OpenPictureDialog1 = &open;
    OpenFolderDialog1 = &openFolder;
  }
  void setCaption(const std::string& c) override { caption = c; }
  void messageBox(const std::string& text) override { messages.push_back(text); }
  void close() override {
    closed = true;
    if (onClose) onClose();
  }
  void run() override {
    if (script) script(*this);
  }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(postMutex);
    posted.push_back(std::move(fn));
    postArrived.notify_all();
  }
  // What the dialog's loop would do while the form waits for its preview:
  // runs the posted routines until the preview is settled. False when
  // nothing arrives for a long time.
  bool settle(const TFBallPara& form) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (form.previewPending()) {
      std::unique_lock lock(postMutex);
      if (!postArrived.wait_until(lock, deadline, [&] { return !posted.empty(); })) return false;
      std::vector<std::function<void()>> batch;
      batch.swap(posted);
      lock.unlock();
      for (const auto& fn : batch) fn();
    }
    return true;
  }
  std::size_t postedCount() {
    std::lock_guard lock(postMutex);
    return posted.size();
  }

  FakeTrackBar dropNum, dropDur, dropWeight, dropScale;
  FakeCheckBox thunder, bird, sailer;
  FakeRadio def, desk, user, play1, play2, play3, scale, stretch, fill, span, each, mainOnly;
  std::vector<FakeRadio*> background, order, fit, monitors;
  dlg::Button back, backFolder, deleteBack, ok, cancel;
  FakeList list;
  FakeSpin interval;
  FakePicture image;
  FakeOpen open;
  FakeOpenFolder openFolder;
  std::string caption;
  std::vector<std::string> messages;
  bool closed = false;
  std::function<void(FakeView&)> script;
  // Guards posted, which preview threads fill while the test's thread empties it.
  std::mutex postMutex;
  std::condition_variable postArrived;
  std::vector<std::function<void()>> posted;
};

// Waits (up to 30 s) until the threads `running` counts have all ended.
bool threadsEnded(int (*running)()) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Waits until every preview thread has ended, abandoned ones included.
bool previewThreadsEnded() { return threadsEnded(&TFBallPara::previewThreads); }

// A picture format whose decoder waits at a gate until the test opens it
// (a picture that takes for ever to decode). The file holds "W H". The
// wait has a time limit only so that a dialog that decodes on its own
// thread fails the test instead of hanging it.
struct Gate {
  // The state is static because the decoder is registered as a plain function with no object to
  // hold it. The mutex guards all three flags, which the test and the preview threads share.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool open = false;
  static inline int entered = 0;
  static inline bool timedOut = false;

  // Closes the gate and starts the entry count again. A decode that was released but has not yet
  // woken would find the gate closed and wait on to its time limit.
  static void reset() {
    std::lock_guard lock(mutex);
    open = false;
    entered = 0;
    timedOut = false;
  }
  static void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  // Returns true once at least n decodes since the last reset have reached the gate, so the test
  // knows a preview thread is inside decode() and not merely started.
  static bool waitEntered(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= n; });
  }
  static plat::Image decode(std::span<const std::uint8_t> data, const std::string&, std::int32_t,
                            std::int32_t) {
    {
      std::unique_lock lock(mutex);
      ++entered;
      // One condition variable serves both sides, the test waiting for entries and the decoders
      // waiting for the gate. Hence notify_all, with each waiter checking its own predicate.
      changed.notify_all();
      // Waiting gives up the mutex, so release() and waitEntered() can get in. When the three
      // seconds run out the decode carries on and only leaves timedOut behind for the test to see.
      if (!changed.wait_for(lock, std::chrono::seconds(3), [] { return open; })) timedOut = true;
    }
    // Text that cannot be read keeps these values and yields a one-pixel picture, where
    // decodeTest() would throw.
    int w = 1, h = 1;
    std::sscanf(std::string(data.begin(), data.end()).c_str(), "%d %d", &w, &h);
    plat::Image img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0xff204080u);
    return img;
  }
};

// A picture format for the tests: the file holds "W H", anything else is
// not a picture.
plat::Image decodeTest(std::span<const std::uint8_t> data, const std::string& name, std::int32_t,
                       std::int32_t) {
  // The bytes carry no terminating zero, which sscanf needs, so they are copied into a string
  // first.
  const std::string text(data.begin(), data.end());
  int w = 0, h = 0;
  // Both numbers must be present and positive. The text "not a picture" matches none of them, so
  // it ends in a PictureError that carries the name passed in.
  if (std::sscanf(text.c_str(), "%d %d", &w, &h) != 2 || w <= 0 || h <= 0) {
    throw plat::PictureError("Cannot decode " + name + ": not a picture.");
  }
  plat::Image img;
  img.width = w;
  img.height = h;
  img.pixels.assign(static_cast<std::size_t>(w * h), 0xff336699u);
  return img;
}

// Each test gets its own fixture object, hence a new platform with its store and a new directory.
// Settings and BackPicList are globals that outlive it, so SetUp puts them back by hand.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::registerPictureFormat("tpic", &decodeTest);
    plat::registerPictureFormat("tslow", &Gate::decode);
    Gate::reset();
    Settings = TSettings{};
    BackPicList.clear();
  }

  // A picture file of the test format.
  std::string picture(const std::string& name, int w, int h) {
    const fs::path p = dir / name;
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before its path is handed out.
    std::ofstream(p) << w << " " << h;
    return p.string();
  }
  std::map<std::string, nullplat::MemoryValue>& stored() {
    // Indexing creates the key when it is absent, so an empty result covers both a key that was
    // never made and one without values.
    return platform.store->keys["software\\lagunet"];
  }
  // A view with the form on it, created as the dialog opens.
  std::unique_ptr<TFBallPara> open(FakeView& view) {
    // Construction alone gives the form definition's defaults; FormCreate is what brings Settings
    // and BackPicList into the controls. Both must be set before this is called.
    auto form = std::make_unique<TFBallPara>(view);
    form->guard([&] { form->FormCreate(); });
    return form;
  }
  void TearDown() override {
    // Nothing of one test may still run in the next.
    Gate::release();
    // The gate has to be open before this wait, or a decode still inside would hold it up until
    // its own time limit.
    EXPECT_TRUE(previewThreadsEnded());
  }

  nullplat::NullPlatform platform;
  TempDir scratch{"rainpond-dialog"};
  const fs::path dir = scratch.path;
};

// ---------------------------------------------------------------- opening
TEST_F(SettingsDialog, TheFormDefinitionChecksDefaultAndRandomDisplay) {
  FakeView view;
  TFBallPara form(view);
  EXPECT_TRUE(view.def.on);
  EXPECT_TRUE(view.play1.on);
  EXPECT_FALSE(view.scale.on || view.stretch.on);
  EXPECT_TRUE(view.span.on);
}

// The monitors' choice shows the stored one (a hand-edited number beyond
// the three is read as the nearer) and Save writes the one chosen.
TEST_F(SettingsDialog, TheMonitorsChoiceShowsAndSavesMonitorMode) {
  struct Case {
    std::int32_t stored;
    FakeRadio FakeView::*shown;
    FakeRadio FakeView::*chosen;
    std::int32_t saved;
  };
  for (const Case& c : {Case{0, &FakeView::span, &FakeView::each, 1},
                        Case{1, &FakeView::each, &FakeView::mainOnly, 2},
                        Case{2, &FakeView::mainOnly, &FakeView::span, 0},
                        Case{9, &FakeView::mainOnly, &FakeView::each, 1},
                        Case{-4, &FakeView::span, &FakeView::mainOnly, 2}}) {
    SCOPED_TRACE(c.stored);
    stored()["MonitorMode"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, c.stored, {}};
    Settings = TSettings{};
    LoadSettings();
    FakeView view;
    auto form = open(view);
    EXPECT_TRUE((view.*c.shown).on);
    EXPECT_EQ(view.span.on + view.each.on + view.mainOnly.on, 1);
    (view.*c.chosen).setChecked(true);
    view.ok.onClick();
    EXPECT_EQ(stored()["MonitorMode"].i, c.saved);
  }
}

TEST_F(SettingsDialog, OpeningShowsEveryStoredValue) {
  struct Case {
    std::int32_t backType;
    bool random, stretch;
    // A pointer to member names the expected button before any view exists; it is applied to each
    // case's own view below.
    FakeRadio FakeView::*background;
  };
  // Types 1, 2 and 3 have a button each, and 7 stands for a stored number with no button, which
  // must show as the default background.
  for (const Case& c :
       {Case{1, true, false, &FakeView::def}, Case{2, false, true, &FakeView::desk},
        Case{3, false, false, &FakeView::user}, Case{7, true, true, &FakeView::def}}) {
    Settings = TSettings{};
    // 130 differs from both the default of 40 and the fake's starting position of 10, so a slider
    // that was left unset would be noticed.
    Settings.DropNums = 130;
    Settings.DropDuration = 65;
    Settings.DropWeight = 800;
    Settings.DropScale = 1;
    Settings.SndThunder = false;
    Settings.SndBird = true;
    Settings.EffSailer = false;
    Settings.BackType = c.backType;
    Settings.RandomPlay = c.random;
    Settings.BackInterval = 23;
    Settings.BackStretch = c.stretch;
    BackPicList = {"/p/a.jpg", "/p/b c.png"};
    FakeView view;
    auto form = open(view);
    SCOPED_TRACE(c.backType);
    EXPECT_EQ(view.dropNum.pos, 130);
    EXPECT_EQ(view.dropDur.pos, 65);
    EXPECT_EQ(view.dropWeight.pos, 800);
    EXPECT_EQ(view.dropScale.pos, 1);
    EXPECT_FALSE(view.thunder.on);
    EXPECT_TRUE(view.bird.on);
    EXPECT_FALSE(view.sailer.on);
    EXPECT_TRUE((view.*c.background).on);
    EXPECT_EQ(view.play1.on, c.random);
    EXPECT_EQ(view.play2.on, !c.random);
    EXPECT_EQ(view.interval.v, 23);
    EXPECT_EQ(view.stretch.on, c.stretch);
    EXPECT_EQ(view.scale.on, !c.stretch);
    EXPECT_EQ(view.image.prop, !c.stretch);  // the fit button's click ran
    EXPECT_EQ(view.list.items, BackPicList);
    EXPECT_EQ(view.list.index, -1);
    EXPECT_EQ(view.caption, "Settings  Ver4.02");
    EXPECT_TRUE(view.messages.empty());
  }
}

TEST_F(SettingsDialog, TheListScrollsSidewaysOnlyWhenAnEntryIsWiderThanIt) {
  struct Case {
    std::vector<std::string> list;
    std::int32_t extent;
  };
  // The first entry is exactly as wide as the list and must not scroll, which pins the comparison
  // to strictly wider. In the second the widest entry sits in the middle, so looking at only the
  // first or last would miss it.
  for (const Case& c : {Case{{std::string(50, 'a')}, 0},                 // 300 px fits
                        Case{{"x", std::string(60, 'a'), "y"}, 410}}) {  // 360 + 50
    BackPicList = c.list;
    FakeView view;
    auto form = open(view);
    EXPECT_EQ(view.list.extent, c.extent);
  }
  // Adding a wider file widens it.
  FakeView view;
  auto form = open(view);
  view.open.chosen = {picture(std::string(70, 'p') + ".tpic", 4, 4)};
  view.back.onClick();
  // The path includes the temporary directory, so its width is computed here. The file name alone
  // has 75 characters, 450 pixels, and is wider than the list wherever that directory lies.
  EXPECT_EQ(view.list.extent, view.list.textWidth(view.open.chosen[0]) + 50);
}

// ---------------------------------------------------------------- the list
TEST_F(SettingsDialog, AddingFilesSelectsAndPreviewsTheLast) {
  BackPicList = {picture("old.tpic", 1, 1)};
  FakeView view;
  auto form = open(view);
  view.open.chosen = {picture("a.tpic", 10, 10), picture("b.tpic", 20, 20),
                      picture("c.tpic", 30, 15)};
  view.back.onClick();
  // The picture arrives through post(), so the image may be checked only after settle() has run
  // what was posted.
  ASSERT_TRUE(view.settle(*form));
  ASSERT_EQ(view.list.items.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(view.list.items.begin() + 1, view.list.items.end()),
            view.open.chosen);
  EXPECT_EQ(view.list.index, 3);
  EXPECT_EQ(view.image.shownW, 30);
  EXPECT_EQ(view.image.shownH, 15);

  // Cancelling the file dialog changes nothing.
  view.open.confirm = false;
  view.back.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.list.items.size(), 4u);
  EXPECT_EQ(view.list.index, 3);
  // One load in all: of the three added files only the last was shown, and the cancelled dialog
  // caused no second one.
  EXPECT_EQ(view.image.loads, 1);
}

TEST_F(SettingsDialog, DeletingKeepsASelectionAndThePreviewFollowsIt) {
  // The sizes 1, 2 and 3 identify the pictures, so shownW tells which one the preview holds.
  const std::string a = picture("a.tpic", 1, 1), b = picture("b.tpic", 2, 2),
                    c = picture("c.tpic", 3, 3);
  BackPicList = {a, b, c};
  FakeView view;
  auto form = open(view);

  // Nothing selected: nothing happens.
  view.deleteBack.onClick();
  EXPECT_EQ(view.list.items.size(), 3u);

  // The middle entry: the next one moves into its place and is shown.
  view.list.index = 1;
  // Removing b from a, b, c moves c from place 2 to place 1. The index stays 1, but the preview
  // must change from b to c.
  view.deleteBack.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.list.items, (std::vector<std::string>{a, c}));
  EXPECT_EQ(view.list.index, 1);
  EXPECT_EQ(view.image.shownW, 3);

  // The last entry: the new last is selected and shown.
  view.deleteBack.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.list.items, std::vector<std::string>{a});
  EXPECT_EQ(view.list.index, 0);
  EXPECT_EQ(view.image.shownW, 1);

  // The only entry: no selection and an empty preview.
  view.deleteBack.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_TRUE(view.list.items.empty());
  EXPECT_EQ(view.list.index, -1);
  EXPECT_TRUE(view.image.empty());
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(SettingsDialog, APictureThatCannotBeShownIsReportedAndTheDialogGoesOn) {
  const std::string good = picture("good.tpic", 8, 6);
  const std::string bad = (dir / "bad.tpic").string();
  std::ofstream(bad) << "not a picture";
  // Three different failures follow: content that does not decode, a file that does not exist, and
  // an extension with no registered format.
  BackPicList = {good, bad, (dir / "missing.tpic").string(), (dir / "x.unknown").string()};
  FakeView view;
  auto form = open(view);
  view.list.index = 0;
  view.list.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.image.shownW, 8);
  // The good picture has index 0, so i is both the index of a bad entry and the number of messages
  // expected so far: exactly one per failure.
  for (int i = 1; i <= 3; ++i) {
    view.list.index = i;
    view.list.onClick();
    ASSERT_TRUE(view.settle(*form));
    ASSERT_EQ(view.messages.size(), static_cast<std::size_t>(i));
    EXPECT_NE(view.messages.back().find(view.list.items[static_cast<std::size_t>(i)]),
              std::string::npos)
        << view.messages.back();
    EXPECT_EQ(view.image.shownW, 8);  // the last good picture stays
  }
  EXPECT_FALSE(view.closed);
}

TEST_F(SettingsDialog, ThePreviewGetsThePictureReducedToItsOwnSize) {
  // The view is 120 x 90: larger pictures come reduced with their
  // proportions (at least one pixel a side), smaller ones as they are.
  struct Case {
    int w, h;
    std::int32_t shownW, shownH;
  };
  // The factor is the smaller of 120/w and 90/h. For 1000x100 that is 0.12, giving 120x12; for
  // 100x1000 it is 0.09, giving 9x90. For 32768x1 the height would fall below one pixel and is
  // raised to 1.
  for (const Case& c : {Case{32768, 1, 120, 1}, Case{1, 32768, 1, 90}, Case{400, 300, 120, 90},
                        Case{1000, 100, 120, 12}, Case{100, 1000, 9, 90}, Case{8, 6, 8, 6},
                        Case{120, 90, 120, 90}}) {
    BackPicList = {picture("p.tpic", c.w, c.h)};
    FakeView view;
    auto form = open(view);
    view.list.index = 0;
    view.list.onClick();
    ASSERT_TRUE(view.settle(*form));
    EXPECT_EQ(view.image.shownW, c.shownW) << c.w << "x" << c.h;
    EXPECT_EQ(view.image.shownH, c.shownH) << c.w << "x" << c.h;
    EXPECT_TRUE(view.messages.empty());
  }
}

// A folder entry shows the first picture the rotation would find in it;
// one that holds none says so.
TEST_F(SettingsDialog, AFolderEntryPreviewsItsFirstPicture) {
  fs::create_directories(dir / "lib" / "2019");
  fs::create_directories(dir / "empty");
  std::ofstream(dir / "lib" / "2019" / "b.tpic") << 30 << " " << 15;
  std::ofstream(dir / "lib" / "2019" / "c.tpic") << 10 << " " << 10;
  BackPicList = {(dir / "lib").string(), (dir / "empty").string()};
  FakeView view;
  auto form = open(view);
  view.list.index = 0;
  view.list.onClick();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.image.shownW, 30);
  EXPECT_EQ(view.image.shownH, 15);
  EXPECT_TRUE(view.messages.empty());
  view.list.index = 1;
  view.list.onClick();
  ASSERT_TRUE(view.settle(*form));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("holds no picture"), std::string::npos) << view.messages[0];
}

TEST_F(SettingsDialog, CancelAnswersWhileThePreviewIsStillDecoding) {
  BackPicList = {picture("slow.tslow", 40, 30)};
  FakeView view;
  auto form = open(view);
  view.list.index = 0;
  view.list.onClick();  // returns while the picture is still being decoded
  // From here the decode is known to be inside the gate, so the checks below see a preview that is
  // really under way.
  ASSERT_TRUE(Gate::waitEntered(1));
  {
    // The preview thread may write the flag at any time, hence the lock. A click that decoded on
    // this thread would have set it after three seconds, before returning.
    std::lock_guard lock(Gate::mutex);
    EXPECT_FALSE(Gate::timedOut) << "the click waited for the decode";
  }
  EXPECT_TRUE(form->previewPending());
  view.cancel.onClick();
  EXPECT_TRUE(view.closed);
  EXPECT_TRUE(form->closed());
  form.reset();  // the form goes without waiting for the decode

  // The abandoned decode ends by itself and shows nothing.
  Gate::release();
  ASSERT_TRUE(previewThreadsEnded());
  // The abandoned thread posts nothing at all, so no routine that refers to the destroyed form is
  // left in the queue.
  EXPECT_EQ(view.postedCount(), 0u);
  EXPECT_TRUE(view.image.empty());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(stored().empty());  // Cancel wrote nothing
}

TEST_F(SettingsDialog, OnlyTheNewestSelectionIsPreviewed) {
  const std::string slow = picture("slow.tslow", 40, 30), quick = picture("quick.tpic", 7, 5),
                    last = picture("last.tpic", 9, 4);
  BackPicList = {slow, quick, last};
  FakeView view;
  auto form = open(view);
  view.list.index = 0;
  view.list.onClick();
  // Without this wait the slow picture might be replaced before its decode began, and the test
  // would not cover a decode overtaken while running.
  ASSERT_TRUE(Gate::waitEntered(1));
  // Chosen while the first still decodes: only the last of them is shown.
  view.list.index = 1;
  view.list.onClick();
  view.list.index = 2;
  view.list.onClick();
  Gate::release();
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.image.loads, 1);
  EXPECT_EQ(view.image.shownW, 9);
  EXPECT_EQ(view.image.shownH, 4);

  // Emptying the selection while a decode runs leaves the preview empty.
  Gate::reset();
  // The reset above matters: with the gate still open and one entry already counted, the next wait
  // could return before this decode had started.
  view.list.index = 0;
  view.list.onClick();
  ASSERT_TRUE(Gate::waitEntered(1));
  view.list.index = -1;
  view.list.onClick();
  EXPECT_TRUE(view.image.empty());
  // Pending means that an answer is still wanted, not that a thread is running: the decode is
  // inside the gate at this moment.
  EXPECT_FALSE(form->previewPending());
  Gate::release();
  // Once the thread has ended, whatever it was going to post is in the queue. That lets the loop
  // below walk posted without the lock.
  ASSERT_TRUE(previewThreadsEnded());
  ASSERT_TRUE(view.settle(*form));
  for (auto& fn : view.posted) fn();  // a late answer, if any, is dropped
  EXPECT_TRUE(view.image.empty());
  EXPECT_EQ(view.image.loads, 1);
  EXPECT_TRUE(view.messages.empty());
}

TEST_F(SettingsDialog, TheFitButtonsSetWhetherThePreviewKeepsProportions) {
  FakeView view;
  auto form = open(view);
  EXPECT_TRUE(view.image.prop);
  view.stretch.setChecked(true);
  EXPECT_FALSE(view.image.prop);
  view.scale.setChecked(true);
  EXPECT_TRUE(view.image.prop);
}

// ---------------------------------------------------------------- Save, Cancel
// The three orders and the three fits: each stored pair opens with its
// button checked (the shuffle winning over the random order, the stretch
// over the blurred fill), and each button saves its pair; a shuffle is
// saved with RandomPlay on, for an older version to play at random.
TEST_F(SettingsDialog, EachOrderAndFitOpensFromItsValuesAndSavesThem) {
  struct Order {
    bool random, shuffle;
    FakeRadio FakeView::*button;
    bool savedRandom;
  };
  struct Fit {
    bool stretch, fill;
    FakeRadio FakeView::*button;
    bool savedFill, proportional;
  };
  const Order orders[] = {{true, false, &FakeView::play1, true},
                          {false, false, &FakeView::play2, false},
                          {true, true, &FakeView::play3, true},
                          {false, true, &FakeView::play3, true}};  // written by a hand
  const Fit fits[] = {{false, false, &FakeView::scale, false, true},
                      {true, false, &FakeView::stretch, false, false},
                      {false, true, &FakeView::fill, true, true},
                      {true, true, &FakeView::stretch, false, false}};
  for (const Order& o : orders) {
    for (const Fit& f : fits) {
      SCOPED_TRACE(::testing::Message() << "random " << o.random << " shuffle " << o.shuffle
                                        << " stretch " << f.stretch << " fill " << f.fill);
      TSettings s;
      s.RandomPlay = o.random;
      s.ShufflePlay = o.shuffle;
      s.BackStretch = f.stretch;
      s.BackFill = f.fill;
      SaveSettings(s, {});
      LoadSettings();
      FakeView view;
      auto form = open(view);
      EXPECT_TRUE((view.*o.button).on);
      EXPECT_TRUE((view.*f.button).on);
      EXPECT_EQ(view.image.prop, f.proportional);
      view.ok.onClick();
      auto& v = stored();
      EXPECT_EQ(v["RandomPlay"].i, o.savedRandom);
      EXPECT_EQ(v["ShufflePlay"].i, o.button == &FakeView::play3);
      EXPECT_EQ(v["BackStretch"].i, f.button == &FakeView::stretch);
      EXPECT_EQ(v["BackFill"].i, f.savedFill);
    }
  }
  // Chosen by the user, from the other ends.
  struct Choice {
    FakeRadio FakeView::*order;
    FakeRadio FakeView::*fit;
    std::int32_t random, shuffle, stretch, fill;
    bool proportional;
  };
  for (const Choice& c : {Choice{&FakeView::play3, &FakeView::fill, 1, 1, 0, 1, true},
                          Choice{&FakeView::play2, &FakeView::stretch, 0, 0, 1, 0, false},
                          Choice{&FakeView::play1, &FakeView::scale, 1, 0, 0, 0, true}}) {
    TSettings s;
    s.RandomPlay = c.order != &FakeView::play1;
    s.ShufflePlay = c.order != &FakeView::play3;
    s.BackStretch = c.fit == &FakeView::fill;
    s.BackFill = c.fit == &FakeView::scale;
    SaveSettings(s, {});
    LoadSettings();
    FakeView view;
    auto form = open(view);
    (view.*c.order).setChecked(true);
    (view.*c.fit).setChecked(true);
    EXPECT_EQ(view.image.prop, c.proportional);
    view.ok.onClick();
    auto& v = stored();
    EXPECT_EQ(v["RandomPlay"].i, c.random);
    EXPECT_EQ(v["ShufflePlay"].i, c.shuffle);
    EXPECT_EQ(v["BackStretch"].i, c.stretch);
    EXPECT_EQ(v["BackFill"].i, c.fill);
  }
}

// A folder is added through the folder chooser and shown with the
// system's separator after its name, so that it reads as a folder; it is
// stored as the path it is, and previews its first picture. A stored
// folder opens the same way; a cancelled chooser adds nothing.
TEST_F(SettingsDialog, AFolderIsAddedShownAsAFolderAndStoredAsItsPath) {
  fs::create_directories(dir / "lib" / "2019");
  std::ofstream(dir / "lib" / "2019" / "b.tpic") << 30 << " " << 15;
  const std::string lib = (dir / "lib").string();
  const std::string shown = plat::joinPath(lib, "");
  ASSERT_NE(shown, lib);
  const std::string file = picture("a.tpic", 10, 10);
  BackPicList = {file};
  FakeView view;
  auto form = open(view);
  view.openFolder.confirm = false;
  view.backFolder.onClick();
  EXPECT_EQ(view.list.items, std::vector<std::string>{file});
  view.openFolder.confirm = true;
  view.openFolder.chosen = lib;
  view.backFolder.onClick();
  EXPECT_EQ(view.openFolder.runs, 2);
  EXPECT_EQ(view.open.runs, 0);
  EXPECT_EQ(view.list.items, (std::vector<std::string>{file, shown}));
  EXPECT_EQ(view.list.index, 1);
  ASSERT_TRUE(view.settle(*form));
  EXPECT_EQ(view.image.shownW, 30);
  EXPECT_TRUE(view.messages.empty());
  view.user.setChecked(true);
  view.ok.onClick();
  LoadSettings();
  EXPECT_EQ(BackPicList, (std::vector<std::string>{file, lib}));
  FakeView again;
  auto reopened = open(again);
  EXPECT_EQ(again.list.items, (std::vector<std::string>{file, shown}));
}

// What the list shows for an entry, and the entry a line stands for.
TEST_F(SettingsDialog, ListLinesAndEntriesConvertBothWays) {
  fs::create_directories(dir / "f");
  const std::string f = (dir / "f").string();
  const std::string sep = plat::joinPath("a", "b").substr(1, 1);
  struct Case {
    std::string entry, line;
  };
  for (const Case& c :
       {Case{f, f + sep}, Case{(dir / "none.jpg").string(), (dir / "none.jpg").string()},
        Case{"", ""}, Case{sep, sep}}) {
    EXPECT_EQ(ListTextOf(c.entry), c.line) << c.entry;
    EXPECT_EQ(EntryOfListText(c.line), c.entry) << c.line;
  }
  // A line already ending in the separator, and a drive's root, keep it.
  EXPECT_EQ(ListTextOf(f + sep), f + sep);
  EXPECT_EQ(EntryOfListText("C:" + sep), "C:" + sep);
  EXPECT_EQ(EntryOfListText(f + sep + sep), f + sep + sep);
}

TEST_F(SettingsDialog, SaveWritesEveryControlAndReopeningShowsIt) {
  FakeView view;
  auto form = open(view);
  view.dropNum.setPosition(170);
  view.dropDur.setPosition(45);
  view.dropWeight.setPosition(600);
  view.dropScale.setPosition(1);
  view.thunder.setChecked(false);
  view.sailer.setChecked(false);
  view.desk.setChecked(true);
  view.interval.setValue(12);
  view.stretch.setChecked(true);
  view.play1.setChecked(true);
  view.list.items = {"C:\\a b.jpg", "D:\\c.png"};
  view.ok.onClick();
  EXPECT_TRUE(view.closed);
  EXPECT_TRUE(form->closed());
  EXPECT_TRUE(view.messages.empty());

  auto& v = stored();
  EXPECT_EQ(v.size(), settingstable::kCount);
  EXPECT_EQ(v["DropNums"].i, 170);
  EXPECT_EQ(v["DropDuration"].i, 45);
  EXPECT_EQ(v["DropWeight"].i, 600);
  EXPECT_EQ(v["DropScale"].i, 1);
  EXPECT_EQ(v["SndThunder"].i, 0);
  EXPECT_EQ(v["SndBird"].i, 1);
  EXPECT_EQ(v["EffSailer"].i, 0);
  EXPECT_EQ(v["BackType"].i, 2);
  EXPECT_EQ(v["BackPic"].s, "\"C:\\a b.jpg\";D:\\c.png");
  EXPECT_EQ(v["RandomPlay"].i, 1);
  EXPECT_EQ(v["BackInterval"].i, 12);
  EXPECT_EQ(v["BackStretch"].i, 1);

  // Reopening shows every saved value, the display order included.
  Settings = TSettings{};
  LoadSettings();
  FakeView again;
  auto reopened = open(again);
  EXPECT_EQ(again.dropNum.pos, 170);
  EXPECT_EQ(again.dropDur.pos, 45);
  EXPECT_EQ(again.dropWeight.pos, 600);
  EXPECT_EQ(again.dropScale.pos, 1);
  EXPECT_FALSE(again.thunder.on);
  EXPECT_TRUE(again.bird.on);
  EXPECT_FALSE(again.sailer.on);
  EXPECT_TRUE(again.desk.on);
  EXPECT_EQ(again.interval.v, 12);
  EXPECT_TRUE(again.stretch.on);
  EXPECT_TRUE(again.play1.on);
  EXPECT_EQ(again.list.items, view.list.items);
}

TEST_F(SettingsDialog, UserPicturesWithoutARealEntrySaveTheBuiltInPicture) {
  struct Case {
    std::vector<std::string> list;
    std::int32_t type;
  };
  for (const Case& c :
       {Case{{}, 1}, Case{{"", " \t"}, 1}, Case{{"", "a.jpg"}, 3}, Case{{" x "}, 3}}) {
    FakeView view;
    auto form = open(view);
    view.user.setChecked(true);
    view.list.items = c.list;
    view.ok.onClick();
    EXPECT_EQ(stored()["BackType"].i, c.type) << ::testing::PrintToString(c.list);
    // Every entry is saved whatever the type.
    EXPECT_EQ(ReadPicList(stored()["BackPic"].s), c.list);
  }
}

TEST_F(SettingsDialog, AFailedSaveIsShownAndTheDialogStaysOpen) {
  // A single earlier value makes a partial save visible: afterwards there must still be one value,
  // and it must still be 44.
  stored()["DropNums"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, 44, {}};
  platform.store->failWrites = true;
  FakeView view;
  auto form = open(view);
  view.dropNum.setPosition(190);
  view.ok.onClick();
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_FALSE(view.messages[0].empty());
  EXPECT_FALSE(view.closed);
  EXPECT_FALSE(form->closed());
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()["DropNums"].i, 44);

  // Once the store can be written again, Save works.
  platform.store->failWrites = false;
  // The same form saves again with its controls as the user left them, so 190 is written without
  // being entered a second time.
  view.ok.onClick();
  EXPECT_TRUE(view.closed);
  EXPECT_EQ(stored()["DropNums"].i, 190);
}

TEST_F(SettingsDialog, ConfigureLoadsTheSettingsAndCancelWritesNothing) {
  stored()["DropNums"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, 66, {}};
  stored()["BackPic"] = nullplat::MemoryValue{nullplat::MemoryValue::String, 0, "a.jpg;b.jpg"};
  const auto before = platform.store->keys;
  FakeView* shown = nullptr;
  std::int32_t seenDropNum = 0;
  std::vector<std::string> seenList;
  // ConfigureSaver gets its view from this factory and owns it, so shown is only compared with
  // null afterwards. The script runs inside that call, while the locals it captures are still
  // alive.
  plat::services().openSettingsView = [&] {
    auto view = std::make_unique<FakeView>();
    shown = view.get();
    view->script = [&](FakeView& v) {
      seenDropNum = v.dropNum.pos;
      seenList = v.list.items;
      // A change made just before Cancel; the stored 66 at the end shows that it was discarded.
      v.dropNum.setPosition(11);
      v.cancel.onClick();
    };
    return view;
  };
  ConfigureSaver(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(seenDropNum, 66);
  EXPECT_EQ(seenList, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(platform.store->keys.size(), before.size());
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()["DropNums"].i, 66);
}

TEST_F(SettingsDialog, CommandLineOptionsForOneRunNeitherShowNorAreSaved) {
  stored()["DropNums"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, 66, {}};
  stored()["EffSailer"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, 1, {}};
  stored()["BackType"] = nullplat::MemoryValue{nullplat::MemoryValue::Integer, 2, {}};
  // A run has put its command-line values over the settings in memory.
  LoadSettings();
  TRunOverrides run;
  run.Set(&TSettings::DropNums, 150);
  run.Set(&TSettings::EffSailer, false);
  run.Pictures = std::vector<std::string>{"/run/a.jpg"};
  ApplyRunOverrides(run, Settings, BackPicList);
  ASSERT_EQ(Settings.DropNums, 150);
  std::int32_t seenDropNum = 0;
  bool seenSailer = false, seenDesk = false;
  std::vector<std::string> seenList{"(not shown)"};
  plat::services().openSettingsView = [&] {
    auto view = std::make_unique<FakeView>();
    view->script = [&](FakeView& v) {
      seenDropNum = v.dropNum.pos;
      seenSailer = v.sailer.on;
      seenDesk = v.desk.on;
      seenList = v.list.items;
      v.ok.onClick();
    };
    return view;
  };
  ConfigureSaver(0);
  EXPECT_EQ(seenDropNum, 66);
  EXPECT_TRUE(seenSailer);
  EXPECT_TRUE(seenDesk);
  EXPECT_TRUE(seenList.empty());
  EXPECT_EQ(stored()["DropNums"].i, 66);
  EXPECT_EQ(stored()["EffSailer"].i, 1);
  EXPECT_EQ(stored()["BackType"].i, 2);
  EXPECT_EQ(stored()["BackPic"].s, "");
}

}  // namespace

// ---------------------------------------------------------------- the desktop's screenshot
namespace {

// Stands in for the desktop's screenshot service: each ask blocks until the
// test answers it (or a time limit passes, so that a test that forgets
// fails instead of hanging).
class AskedShots : public plat::ScreenshotService {
 public:
  std::optional<plat::Image> takeUnasked(std::string& why) override {
    why = "not in the dialog";
    ADD_FAILURE() << "the dialog took a screenshot without letting the desktop ask";
    return std::nullopt;
  }
  bool askOnce(std::string& why) override {
    std::unique_lock lock(mutex);
    ++asks;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return answered; });
    answered = false;
    why = reason;
    return allowed;
  }
  // Lets the ask in progress return with this answer.
  void answer(bool allow, const std::string& why = {}) {
    std::lock_guard lock(mutex);
    allowed = allow;
    reason = why;
    answered = true;
    changed.notify_all();
  }
  bool waitForAsks(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return asks >= n; });
  }
  int askCount() {
    std::lock_guard lock(mutex);
    return asks;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int asks = 0;
  bool answered = false, allowed = false;
  std::string reason;
};

bool askThreadsEnded() { return threadsEnded(&TFBallPara::askThreads); }

// Runs what the ask posted once it has ended.
void settleAsk(FakeView& view, const TFBallPara& form) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (form.askPending() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(view.postMutex);
    batch.swap(view.posted);
  }
  for (const auto& fn : batch) fn();
}

}  // namespace

// Choosing the desktop where the screen cannot be copied asks the desktop
// once, off the dialog's thread; a refusal is said with its reason, an
// allowed one says nothing.
TEST_F(SettingsDialog, ChoosingTheDesktopWithoutAScreenCopyAsksTheDesktopOnce) {
  platform.ws.desktopCopyable = false;
  auto shots = std::make_shared<AskedShots>();
  plat::services().screenshots = shots;
  struct Case {
    bool allow;
    const char* why;
  };
  for (const Case& c : {Case{false, "the desktop refused the screenshot"}, Case{true, ""}}) {
    SCOPED_TRACE(c.allow ? "allowed" : "refused");
    FakeView view;
    auto form = open(view);
    const int before = shots->askCount();
    view.desk.setChecked(true);
    ASSERT_TRUE(shots->waitForAsks(before + 1));
    EXPECT_TRUE(form->askPending());
    // The dialog answers meanwhile: another choice, and the desktop again,
    // which starts no second ask while one runs.
    view.def.setChecked(true);
    view.desk.setChecked(true);
    EXPECT_TRUE(view.messages.empty());
    shots->answer(c.allow, c.why);
    settleAsk(view, *form);
    EXPECT_EQ(shots->askCount(), before + 1);
    if (c.allow) {
      EXPECT_TRUE(view.messages.empty());
    } else {
      EXPECT_EQ(view.messages, std::vector<std::string>{DesktopRefusedText(c.why)});
      EXPECT_NE(view.messages[0].find(c.why), std::string::npos);
    }
  }
  EXPECT_TRUE(askThreadsEnded());
}

// Nothing is asked for the stored choice shown at opening, nor where the
// window system copies the screen itself, nor for the other choices.
TEST_F(SettingsDialog, TheDesktopIsAskedOnlyWhenTheUserChoosesIt) {
  auto shots = std::make_shared<AskedShots>();
  plat::services().screenshots = shots;
  platform.ws.desktopCopyable = false;
  Settings.BackType = 2;
  {
    FakeView view;
    auto form = open(view);
    EXPECT_TRUE(view.desk.on);
    view.user.setChecked(true);
    view.def.setChecked(true);
    EXPECT_FALSE(form->askPending());
  }
  platform.ws.desktopCopyable = true;
  Settings.BackType = 1;
  {
    FakeView view;
    auto form = open(view);
    view.desk.setChecked(true);
    EXPECT_FALSE(form->askPending());
    EXPECT_TRUE(view.messages.empty());
  }
  EXPECT_EQ(shots->askCount(), 0);
}

// Closing the dialog while the desktop is still asking never waits for the
// answer, and the late answer is dropped.
TEST_F(SettingsDialog, AnAnswerAfterTheDialogClosedIsDropped) {
  platform.ws.desktopCopyable = false;
  auto shots = std::make_shared<AskedShots>();
  plat::services().screenshots = shots;
  FakeView view;
  {
    auto form = open(view);
    view.desk.setChecked(true);
    ASSERT_TRUE(shots->waitForAsks(1));
    view.cancel.onClick();
    EXPECT_TRUE(view.closed);
  }
  shots->answer(false, "too late");
  EXPECT_TRUE(askThreadsEnded());
  EXPECT_EQ(view.postedCount(), 0u);
}

// Without a screenshot service the dialog says at once that the desktop
// cannot be shown.
TEST_F(SettingsDialog, WithoutAScreenshotServiceTheChoiceIsToldAtOnce) {
  platform.ws.desktopCopyable = false;
  FakeView view;
  auto form = open(view);
  view.desk.setChecked(true);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("default background"), std::string::npos);
}
