// The saver frame on the null window system: the command line's mode, the
// saver window's message handling in Run and Preview, its timer, and whole
// runs driven by the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/null/fake_password.h"
#include "platform/null/null.h"
#include "platform/services.h"
#include "platform/ws.h"
#include "saver/ScreenSaver.h"

namespace {

// One recorded callback call. `mode` is the raw byte the frame passes, and `time` is the virtual
// clock at the call, so a test can check when something happened as well as how often.
struct Call {
  ws::HWND window;
  std::uint8_t mode;
  std::uint64_t time;
};

// What the frame's callbacks were called with.
struct Calls {
  // The callbacks are static and cannot reach the fixture, so its constructor points this at the
  // window system whose clock they read. It has to be set before a window is made, because
  // onCreate dereferences it.
  static inline nullplat::NullWindowSystem* sys = nullptr;
  static inline std::vector<Call> created, timed, destroyed;
  static inline std::vector<ws::HWND> configured;
  // Empties the records but leaves `sys` as it is, so a test can call this between the passes of a
  // loop without setting the clock again.
  static void reset() {
    created.clear();
    timed.clear();
    destroyed.clear();
    configured.clear();
  }
  // Returning null means the frame has no host in the tests that use these callbacks. The test of
  // host ownership passes its own create routine instead.
  static std::unique_ptr<plat::Form> onCreate(ws::HWND w, std::uint8_t m) {
    created.push_back({w, m, sys->now()});
    return nullptr;
  }
  static void onTimer(ws::HWND w, std::uint8_t m) { timed.push_back({w, m, sys->now()}); }
  static void onDestroy(plat::Form*, ws::HWND w, std::uint8_t m) {
    destroyed.push_back({w, m, sys->now()});
  }
  static void onConfigure(ws::HWND parent) { configured.push_back(parent); }
};

// Hands every message to the default handling, so a window of this procedure stands for one that
// knows nothing of the saver.
ws::LRESULT plainProc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
  return ws::defWindowProc(h, m, w, l);
}

class FrameTest : public ::testing::Test {
 protected:
  // The records are static and outlive each test, so they are cleared here. Taking the address of
  // `p.ws` is valid because the members are built before this body runs.
  FrameTest() {
    Calls::reset();
    Calls::sys = &p.ws;
  }

  // The frame's arguments for the next run().
  void commandLine(std::vector<std::string> args) {
    // The program name goes in front, so the first argument a test gives lands at index 1, where a
    // real command line has its first switch.
    args.insert(args.begin(), "rainpond");
    args_ = plat::CommandLine(std::move(args));
  }
  // A fresh frame in place of the one before (whose windows no longer
  // reach it).
  void renew() { frame = std::make_unique<TSaverFrame>(); }

  // Runs the frame through its real entry point with the stored arguments and style. Both are read
  // here at each call, so it makes no difference whether commandLine() comes before or after
  // renew(). The limit is set first, in units of the virtual clock, to bound a run that nothing
  // ends.
  SaverMode run(std::uint64_t limit = 10'000) {
    p.ws.setTimeLimit(limit);
    frame->Args = args_;
    return frame->RunScreenSaver(&Calls::onCreate, &Calls::onTimer, &Calls::onDestroy,
                                 &Calls::onConfigure, 40, style);
  }
  // How run() shows the saver.
  TRunStyle style;

  // A window of another program, as a preview's parent.
  ws::HWND foreignWindow(std::int32_t w, std::int32_t h) {
    // Tests call this repeatedly within one platform and so register the same class again. They
    // rely on that succeeding, as the expectation below states. The window is a bare popup, so its
    // client area is the full w by h.
    ws::WndClass cls;
    cls.name = "ControlPanelPreview";
    cls.proc = &plainProc;
    EXPECT_TRUE(ws::registerClass(cls));
    return ws::createWindowEx(0, cls.name, "Display Properties", ws::WS_POPUP | ws::WS_VISIBLE, 0,
                              0, w, h, 0);
  }

  // A saver window in `mode` made without running the loop, with the
  // callbacks stored as RunScreenSaver stores them.
  ws::HWND saverWindow(SaverMode mode, ws::HWND parent = 0) {
    // Fields that shape the window, such as Windowed and Hosted, have to be set by the test before
    // this call. The create callback runs during creation, so its record is there on return. Tests
    // of the timer call StartSaverTimer themselves.
    frame->Mode = mode;
    frame->OnCreate = &Calls::onCreate;
    frame->OnTimer = &Calls::onTimer;
    frame->OnDestroy = &Calls::onDestroy;
    frame->TimerInterval = 40;
    return frame->CreateSaverWindow(parent);
  }

  bool closePosted(ws::HWND w) {
    // The filter admits WM_CLOSE alone and the last argument leaves the message in the queue.
    // Asking therefore changes nothing, and a loop over several cases has to drain the queue
    // itself before its next pass.
    ws::Msg m;
    return p.ws.peekMessage(m, w, ws::WM_CLOSE, ws::WM_CLOSE, false);
  }

  // Holds the windows, message queue, timers, cursor and clock. Each test gets a new one, with the
  // clock at 0 and a screen of 640 x 480.
  nullplat::NullPlatform p;
  // After the platform: it goes first.
  std::unique_ptr<TSaverFrame> frame = std::make_unique<TSaverFrame>();
  plat::CommandLine args_;
};

// ---------------------------------------------------------------- mode
TEST_F(FrameTest, CommandLineChoosesTheMode) {
  struct Case {
    std::vector<std::string> args;
    SaverMode mode;
  };
  // A single letter counts with or without a prefix, in either case, and what follows the letter
  // after a prefix is ignored: "/c:5678" is c. No argument, or an empty one, means Configure.
  // Anything else that names no known switch falls to Run: in "--config" the second character is
  // another dash, and "/" has no letter at all.
  const Case cases[] = {
      {{}, SaverMode::Configure},
      {{""}, SaverMode::Configure},
      {{"/s"}, SaverMode::Run},
      {{"S"}, SaverMode::Run},
      {{"-S"}, SaverMode::Run},
      {{"x"}, SaverMode::Run},
      {{"/p", "1234"}, SaverMode::Preview},
      {{"-P", "1234"}, SaverMode::Preview},
      {{"\\p"}, SaverMode::Preview},
      {{"/c:5678"}, SaverMode::Configure},
      {{"c"}, SaverMode::Configure},
      {{"/C"}, SaverMode::Configure},
      {{"/a", "99"}, SaverMode::ChangePassword},
      {{"A"}, SaverMode::ChangePassword},
      // Only a leading -, / or \ makes the second letter the switch.
      {{"pc"}, SaverMode::Run},
      {{"+c"}, SaverMode::Run},
      {{"/"}, SaverMode::Run},
      {{"--config"}, SaverMode::Run},
  };
  for (const Case& c : cases) {
    commandLine(c.args);
    // The first argument is read only when there is one, since the first case has an empty list.
    const std::string shown = c.args.empty() ? "(none)" : "\"" + c.args[0] + "\"";
    EXPECT_EQ(SaverModeFromCommandLine(args_), c.mode) << shown;
  }
}

TEST_F(FrameTest, IsSwitchComparesTheSecondCharacterOnly) {
  commandLine({"/c:1234"});
  // In "/c:1234" the character after the slash is c, which matches in either case. The colon is
  // the third character and so is no match.
  EXPECT_TRUE(IsSwitch(args_, 'C'));
  EXPECT_TRUE(IsSwitch(args_, 'c'));
  EXPECT_FALSE(IsSwitch(args_, ':'));
  commandLine({});
  // With no arguments every one of these letters matches, so code that asks for several letters in
  // turn gets the first one it asks for. The order of such checks matters for an empty command
  // line.
  for (char letter : {'A', 'C', 'P', 'S'}) EXPECT_TRUE(IsSwitch(args_, letter)) << letter;
}

// ---------------------------------------------------------------- windows
TEST_F(FrameTest, FullScreenWindowCoversTheScreenOnTop) {
  const ws::HWND w = saverWindow(SaverMode::Run);
  ASSERT_NE(w, 0u);
  const nullplat::WindowInfo* info = p.ws.window(w);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->cls, "WindowsScreenSaverClass");
  EXPECT_EQ(info->title, "Screen Saver");
  // The style is compared as a whole literal, so a bit gained or lost fails here even if the
  // window would look the same.
  EXPECT_EQ(info->style, 0x96000000u);
  EXPECT_EQ(info->exStyle, ws::WS_EX_TOPMOST);
  EXPECT_EQ(info->parent, 0u);
  EXPECT_EQ(info->rect, (ws::Rect{0, 0, 640, 480}));
  ASSERT_EQ(Calls::created.size(), 1u);
  EXPECT_EQ(Calls::created[0].window, w);
  // The callbacks get the mode as a plain byte. The literal 3 here, and the 1 for a preview in the
  // next test, pin the numeric values of SaverMode, which a comparison with the enumerator would
  // not.
  EXPECT_EQ(Calls::created[0].mode, 3);
}

TEST_F(FrameTest, PreviewWindowFillsItsParentsClientArea) {
  const ws::HWND parent = foreignWindow(152, 112);
  const ws::HWND w = saverWindow(SaverMode::Preview, parent);
  ASSERT_NE(w, 0u);
  const nullplat::WindowInfo* info = p.ws.window(w);
  EXPECT_EQ(info->title, "Preview");
  EXPECT_EQ(info->style, 0x52000000u);
  EXPECT_EQ(info->exStyle, 0u);
  EXPECT_EQ(info->parent, parent);
  // A child's rectangle is relative to its parent, so a preview that fills a client area of 152 x
  // 112 starts at (0, 0) and has just that size.
  EXPECT_EQ(info->rect, (ws::Rect{0, 0, 152, 112}));
  EXPECT_EQ(Calls::created.at(0).mode, 1);
}

TEST_F(FrameTest, OnlyOneFullScreenSaverAtATime) {
  ASSERT_NE(saverWindow(SaverMode::Run), 0u);
  // The second window is refused before the create callback runs, which is why the count below
  // stays at 1.
  EXPECT_EQ(saverWindow(SaverMode::Run), 0u);
  EXPECT_EQ(Calls::created.size(), 1u);
  // A preview is no full-screen saver and does not count.
  EXPECT_NE(saverWindow(SaverMode::Preview, foreignWindow(100, 80)), 0u);
}

// ---------------------------------------------------------------- messages
struct MessageCase {
  const char* name;
  ws::UINT message;
  // The message's lParam is not part of a case: the tests pass 0 for it and place the cursor
  // instead.
  ws::WPARAM wParam;
  ws::Point cursor;  // where the cursor is when the message arrives
  bool endsRun;      // a WM_CLOSE is posted in Run mode
};

// The start point is (100, 100) in every case.
const MessageCase kInputCases[] = {
    {"key", ws::WM_KEYDOWN, 'A', {100, 100}, true},
    {"system key", ws::WM_SYSKEYDOWN, 0x12, {100, 100}, true},
    {"left button", ws::WM_LBUTTONDOWN, 0, {100, 100}, true},
    {"right button", ws::WM_RBUTTONDOWN, 0, {100, 100}, true},
    {"middle button", ws::WM_MBUTTONDOWN, 0, {100, 100}, true},
    {"button released", ws::WM_LBUTTONUP, 0, {100, 100}, false},
    {"wheel", ws::WM_MOUSEWHEEL, 120u << 16, {100, 100}, false},
    {"key released", ws::WM_KEYUP, 'A', {100, 100}, false},
    {"5 px on both axes", ws::WM_MOUSEMOVE, 0, {105, 105}, false},
    {"-5 px on both axes", ws::WM_MOUSEMOVE, 0, {95, 95}, false},
    {"6 px right", ws::WM_MOUSEMOVE, 0, {106, 100}, true},
    {"6 px up", ws::WM_MOUSEMOVE, 0, {100, 94}, true},
    {"6 px left, 0 down", ws::WM_MOUSEMOVE, 0, {94, 100}, true},
    {"5 px right, 6 px down", ws::WM_MOUSEMOVE, 0, {105, 106}, true},
};

TEST_F(FrameTest, InputEndsARunButNeverAPreview) {
  for (SaverMode mode : {SaverMode::Run, SaverMode::Preview}) {
    for (const MessageCase& c : kInputCases) {
      // Each case needs a frame with no history, because the start point of the case before would
      // still be in the old one.
      renew();
      const ws::HWND parent = mode == SaverMode::Preview ? foreignWindow(200, 150) : 0;
      const ws::HWND w = saverWindow(mode, parent);
      ASSERT_NE(w, 0u) << c.name;
      p.ws.setCursor({100, 100});
      // In Run the activation stores the cursor as the start point, here (100, 100). A preview
      // does not store it, so its start point stays (0, 0) and every move in the table is far from
      // it. What keeps a preview open is its mode and not the distance.
      SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
      // The cursor is placed before the message is sent because the frame measures the move from
      // the window system's cursor. Each axis counts by itself and more than 5 pixels ends the
      // run: (105, 105) is 5 and 5 and stays, (105, 106) is 5 and 6 and ends.
      p.ws.setCursor(c.cursor);
      const ws::LRESULT result = SaverWndProc(w, c.message, c.wParam, 0);
      const bool ends = mode == SaverMode::Run && c.endsRun;
      EXPECT_EQ(closePosted(w), ends)
          << c.name << (mode == SaverMode::Run ? " (run)" : " (preview)");
      // Only the messages that end the run are sure to be answered by the frame itself, so the
      // result is not checked for the others.
      if (ends) {
        EXPECT_EQ(result, 0) << c.name;
      }
      // The child goes before its parent, since destroying the parent first would take the saver
      // window with it.
      ws::destroyWindow(w);
      if (parent != 0) ws::destroyWindow(parent);
      ws::Msg m;
      // The call itself does the work: it removes one message of any kind for any window until
      // none is left. Without this, the WM_CLOSE and the quit message of one case would still be
      // queued in the next.
      while (p.ws.peekMessage(m, 0, 0, 0, true)) {
      }
    }
  }
}

TEST_F(FrameTest, ActivationMovesTheStartPointInRunOnly) {
  const ws::HWND w = saverWindow(SaverMode::Run);
  p.ws.setCursor({300, 200});
  EXPECT_EQ(SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0), 0);
  EXPECT_EQ(frame->StartPoint, (ws::Point{300, 200}));
  // Losing the activation leaves it where it was.
  p.ws.setCursor({10, 10});
  SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_INACTIVE, 0);
  EXPECT_EQ(frame->StartPoint, (ws::Point{300, 200}));

  // Only the mode changes; the window and the frame stay the same. The cursor is at (10, 10) by
  // now, so a preview that stored its start point would show it below.
  frame->Mode = SaverMode::Preview;
  SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  EXPECT_EQ(frame->StartPoint, (ws::Point{300, 200}));
}

TEST_F(FrameTest, SystemCommandsToSaveOrCloseAreIgnoredInRun) {
  // Both commands are answered with 0 and go no further, so the window neither closes nor gets a
  // WM_CLOSE. Without that, the default handling of SC_CLOSE would end the saver without any
  // input.
  const ws::HWND w = saverWindow(SaverMode::Run);
  EXPECT_EQ(SaverWndProc(w, ws::WM_SYSCOMMAND, ws::SC_SCREENSAVE, 0), 0);
  EXPECT_EQ(SaverWndProc(w, ws::WM_SYSCOMMAND, ws::SC_CLOSE, 0), 0);
  EXPECT_TRUE(ws::isWindow(w));
  EXPECT_FALSE(closePosted(w));
  EXPECT_TRUE(Calls::destroyed.empty());
  // Anything else goes on to the default handling: the window closes.
  SaverWndProc(w, ws::WM_SYSCOMMAND, ws::SC_CLOSE + 1, 0);
  EXPECT_FALSE(ws::isWindow(w));
}

TEST_F(FrameTest, RunHidesTheCursor) {
  // The preview has to come first. The hidden cursor is state of the window system and not of the
  // frame, so after the Run part this expectation could no longer tell the two modes apart.
  const ws::HWND preview = saverWindow(SaverMode::Preview, foreignWindow(100, 80));
  SaverWndProc(preview, ws::WM_SHOWWINDOW, 1, 0);
  SaverWndProc(preview, ws::WM_SETCURSOR, preview, 0);
  EXPECT_FALSE(p.ws.cursorHidden());

  renew();
  const ws::HWND w = saverWindow(SaverMode::Run);
  // The wParam of WM_SHOWWINDOW says whether the window is being shown: 0 means it is being
  // hidden, and the cursor must stay visible then.
  SaverWndProc(w, ws::WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(p.ws.cursorHidden());
  SaverWndProc(w, ws::WM_SHOWWINDOW, 1, 0);
  EXPECT_TRUE(p.ws.cursorHidden());
  EXPECT_EQ(SaverWndProc(w, ws::WM_SETCURSOR, w, 0), 0);
}

TEST_F(FrameTest, DestroyStopsTheTimerCallsBackAndQuits) {
  for (SaverMode mode : {SaverMode::Run, SaverMode::Preview}) {
    Calls::reset();
    renew();
    const ws::HWND parent = mode == SaverMode::Preview ? foreignWindow(100, 80) : 0;
    const ws::HWND w = saverWindow(mode, parent);
    frame->StartSaverTimer(w);
    ASSERT_TRUE(frame->TimerActive);
    // Killing a timer does not by itself remove a tick that is already in the queue. The frame has
    // to take this one out, or it would arrive for a window that is gone.
    ws::postMessage(w, ws::WM_TIMER, kSaverTimerId, 0);  // one still queued

    // WM_DESTROY is handled within this call, so the flag, the timer table and the callback record
    // can be checked without running a loop.
    ws::destroyWindow(w);
    EXPECT_FALSE(frame->TimerActive);
    EXPECT_EQ(p.ws.timers().count({w, kSaverTimerId}), 0u);
    ws::Msg m;
    EXPECT_FALSE(p.ws.peekMessage(m, w, ws::WM_TIMER, ws::WM_TIMER, false));
    ASSERT_EQ(Calls::destroyed.size(), 1u);
    EXPECT_EQ(Calls::destroyed[0].window, w);
    EXPECT_EQ(Calls::destroyed[0].mode, static_cast<std::uint8_t>(mode));
    // runFor() returns false once it takes a quit message. Taking it here also clears it from the
    // queue before the second mode is tried.
    EXPECT_FALSE(p.ws.runFor(1)) << "the quit message was posted";
    if (parent != 0) ws::destroyWindow(parent);
  }
}

TEST_F(FrameTest, BusyDialogSendsEverythingToTheDefaultProcedure) {
  const ws::HWND w = saverWindow(SaverMode::Run);
  frame->DialogBusy = true;
  // The same wParam goes with all four messages but matters only for WM_TIMER, where it makes the
  // tick one the frame would otherwise pass to its callback. WM_CREATE is sent again by hand to
  // show that no second host is asked for.
  for (ws::UINT m : {ws::WM_KEYDOWN, ws::WM_LBUTTONDOWN, ws::WM_TIMER, ws::WM_CREATE}) {
    SaverWndProc(w, m, kSaverTimerId, 0);
  }
  EXPECT_FALSE(closePosted(w));
  EXPECT_TRUE(Calls::timed.empty());
  EXPECT_EQ(Calls::created.size(), 1u);  // the window's own creation only
}

// ---------------------------------------------------------------- timer
TEST_F(FrameTest, SizeChangesReachTheResizeRoutineWhenThereIsOne) {
  for (SaverMode mode : {SaverMode::Run, SaverMode::Preview}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const ws::HWND parent = mode == SaverMode::Preview ? foreignWindow(300, 200) : 0;
    std::vector<Call> resized;
    const ws::HWND w = saverWindow(mode, parent);
    ASSERT_NE(w, 0u);
    // Without a resize routine (full screen, preview) nothing follows.
    p.ws.resizeWindow(w, 200, 100);
    p.ws.runFor(100);
    EXPECT_FALSE(frame->OnResize);
    // Set on the frame directly, because saverWindow() does not go through RunScreenSaver, which
    // takes the routine from the run style. The lambda refers to `resized`, so renew() at the end
    // of the pass drops the frame before that vector goes.
    frame->OnResize = [&](plat::Form*, ws::HWND win, std::uint8_t m) {
      resized.push_back({win, m, p.ws.now()});
    };
    p.ws.resizeWindow(w, 150, 90);
    p.ws.runFor(100);
    ASSERT_EQ(resized.size(), 1u);
    EXPECT_EQ(resized[0].window, w);
    EXPECT_EQ(resized[0].mode, static_cast<std::uint8_t>(mode));
    ws::destroyWindow(w);
    if (parent != 0) ws::destroyWindow(parent);
    renew();
  }
}

TEST_F(FrameTest, TimerRunsOnlyWithACallbackAndAPositiveInterval) {
  struct Case {
    bool callback;
    std::int32_t interval;
    bool runs;
  };
  const Case cases[] = {{true, 40, true}, {false, 40, false}, {true, 0, false}, {true, -40, false}};
  for (const Case& c : cases) {
    renew();
    const ws::HWND w = saverWindow(SaverMode::Run);
    // The callback is removed after the window is made, because saverWindow() sets both the
    // callback and the interval. The same holds for the interval below.
    if (!c.callback) frame->OnTimer = nullptr;
    frame->TimerInterval = c.interval;
    frame->StartSaverTimer(w);
    EXPECT_EQ(frame->TimerActive, c.runs) << c.interval;
    EXPECT_EQ(p.ws.timers().count({w, kSaverTimerId}), c.runs ? 1u : 0u) << c.interval;
    if (c.runs) {
      EXPECT_EQ((p.ws.timers().at({w, kSaverTimerId})), 40u);
    }
    ws::destroyWindow(w);
    // Takes the quit message that destroying the window posted, so that it does not reach the next
    // case.
    p.ws.runFor(1);
  }
}

TEST_F(FrameTest, TimerMessagesReachTheCallbackOnlyForTimerOne) {
  const ws::HWND w = saverWindow(SaverMode::Preview, foreignWindow(100, 80));
  EXPECT_EQ(SaverWndProc(w, ws::WM_TIMER, kSaverTimerId, 0), 0);
  // A timer with another id is not the saver's, so it must not reach the callback. The count below
  // stays at 1.
  SaverWndProc(w, ws::WM_TIMER, 2, 0);
  ASSERT_EQ(Calls::timed.size(), 1u);
  EXPECT_EQ(Calls::timed[0].mode, 1);
}

TEST_F(FrameTest, StopWithoutARunningTimerLeavesTimersAlone) {
  const ws::HWND w = saverWindow(SaverMode::Run);
  // This timer has the id the frame uses but was set behind its back, so TimerActive is still
  // false. StopSaverTimer goes by the frame's own record and not by whether such a timer exists.
  ws::setTimer(w, kSaverTimerId, 100);  // not the frame's
  frame->StopSaverTimer(w);
  EXPECT_EQ(p.ws.timers().count({w, kSaverTimerId}), 1u);
}

// Two frames at once (two ponds): each window reaches its own frame, and a
// window whose frame has gone reaches none.
TEST_F(FrameTest, EachSaverWindowReachesItsOwnFrame) {
  // These two frames have no callbacks and the fixture's own frame stays idle. The link between
  // window and frame is stored with the window, so the one window procedure can serve several
  // frames.
  TSaverFrame full, preview;
  full.Mode = SaverMode::Run;
  preview.Mode = SaverMode::Preview;
  const ws::HWND wRun = full.CreateSaverWindow(0);
  const ws::HWND wPreview = preview.CreateSaverWindow(foreignWindow(100, 80));
  ASSERT_NE(wRun, 0u);
  ASSERT_NE(wPreview, 0u);
  EXPECT_EQ(full.Window, wRun);
  EXPECT_EQ(preview.Window, wPreview);

  p.ws.setCursor({40, 30});
  SaverWndProc(wRun, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  p.ws.setCursor({90, 70});
  SaverWndProc(wPreview, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  EXPECT_EQ(full.StartPoint, (ws::Point{40, 30}));
  // The preview got the activation at (90, 70) but keeps (0, 0). The value (40, 30) in `full` also
  // shows that the message for one window did not touch the other frame.
  EXPECT_EQ(preview.StartPoint, (ws::Point{0, 0}));
  SaverWndProc(wPreview, ws::WM_KEYDOWN, 'A', 0);
  EXPECT_FALSE(closePosted(wPreview));
  EXPECT_FALSE(closePosted(wRun));
  SaverWndProc(wRun, ws::WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(closePosted(wRun));

  ws::Msg m;
  while (p.ws.peekMessage(m, 0, 0, 0, true)) {
  }
  // An optional lets the frame be destroyed in mid-test while its window still stands.
  std::optional<TSaverFrame> gone;
  gone.emplace();
  gone->Mode = SaverMode::Run;
  // With a parent given, the window is made even though wRun still stands as the full-screen
  // saver.
  const ws::HWND wGone = gone->CreateSaverWindow(foreignWindow(50, 40));
  ASSERT_NE(wGone, 0u);
  // Once its frame has gone, the window's messages take the default way.
  gone.reset();
  // The frame clears its pointer in the window when it is destroyed. If it did not, the next
  // message would be handled through a dangling pointer.
  EXPECT_EQ(ws::windowData(wGone), nullptr);
  SaverWndProc(wGone, ws::WM_KEYDOWN, 'A', 0);
  EXPECT_FALSE(closePosted(wGone));
}

// The host the create routine makes is the frame's: the destroy and resize
// routines get it, and it is freed only after the message loop has ended.
TEST_F(FrameTest, TheFrameOwnsTheHostUntilItsLoopHasEnded) {
  struct Host : plat::Form {
    Host(std::vector<std::string>& log, const nullplat::NullWindowSystem& system)
        : log(log), system(system) {}
    ~Host() override {
      // The host cannot see the loop, so it asks whether a quit message has been taken. That count
      // is above zero only once the loop has got its end signal, which separates the two moments.
      log.push_back(system.quitsTaken() > 0 ? "freed after the loop" : "freed in the loop");
    }
    std::vector<std::string>& log;
    const nullplat::NullWindowSystem& system;
  };
  std::vector<std::string> log;
  const plat::Form* made = nullptr;
  commandLine({"/s"});
  style.Windowed = true;
  // `made` is captured by reference because it is still null here and is set only when the create
  // routine runs. The comparison shows that the frame passes on the same host and not null or
  // another one.
  style.OnResize = [&](plat::Form* host, ws::HWND, std::uint8_t) {
    log.push_back(host == made && made != nullptr ? "resized" : "resized another");
  };
  ws::HWND window = 0;
  p.ws.schedule(100, [&] {
    // The window is made inside the run, so it can be looked up only from an event that fires
    // while the loop is going.
    window = p.ws.findWindow("Rainpond", "Rainpond");
    p.ws.resizeWindow(window, 300, 200);
  });
  p.ws.schedule(200, [&] { ws::postMessage(window, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0); });
  p.ws.setTimeLimit(10'000);
  frame->Args = args_;
  // Called directly because run() always passes the recording callbacks. There is no timer
  // callback here, so the saver timer does not run, yet the resize must still be reported.
  const SaverMode mode = frame->RunScreenSaver(
      [&](ws::HWND, std::uint8_t) -> std::unique_ptr<plat::Form> {
        auto host = std::make_unique<Host>(log, p.ws);
        made = host.get();
        log.push_back("made");
        return host;
      },
      nullptr,
      [&](plat::Form* host, ws::HWND, std::uint8_t) {
        log.push_back(host == made ? "closed" : "closed another");
      },
      nullptr, 40, style);
  EXPECT_EQ(mode, SaverMode::Run);
  // The order is the contract: the destroy routine still gets a live host, and the host is freed
  // only after the loop, so messages handled on the way out can use it.
  EXPECT_EQ(log, (std::vector<std::string>{"made", "resized", "closed", "freed after the loop"}));
  EXPECT_EQ(frame->Host, nullptr);
}

// ---------------------------------------------------------------- whole runs
TEST_F(FrameTest, RunEndsOnInputAfterTheTimerTicked) {
  // The fake records each library that is loaded. On the NT family an ordinary run must load none,
  // which the last line of the test checks.
  auto password = std::make_shared<nullplat::FakePasswordPlatform>(plat::VER_PLATFORM_WIN32_NT);
  plat::services().password = password;
  commandLine({"/s"});
  p.ws.setCursor({320, 240});
  ws::HWND saver = 0;
  p.ws.schedule(100, [&] {
    saver = p.ws.windowByTitle("Screen Saver");
    ws::postMessage(saver, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  });
  p.ws.schedule(200, [&] {
    // The activation at 100 stored (320, 240), so this move is 5 pixels on each axis and does not
    // end the run.
    p.ws.setCursor({325, 235});
    ws::postMessage(saver, ws::WM_MOUSEMOVE, 0, 0);
  });
  // 1010 lies between the ticks at 1000 and 1040, so the number of ticks does not depend on
  // whether a tick or the click comes first.
  p.ws.schedule(1010, [&] { ws::postMessage(saver, ws::WM_RBUTTONDOWN, 0, 0); });

  EXPECT_EQ(run(), SaverMode::Run);
  EXPECT_FALSE(p.ws.stalled());
  EXPECT_EQ(p.ws.now(), 1010u);
  ASSERT_EQ(Calls::created.size(), 1u);
  EXPECT_EQ(Calls::created[0].window, saver);
  EXPECT_EQ(Calls::created[0].time, 0u);
  // With an interval of 40 the ticks come at 40, 80 and so on up to 1000, which makes 25.
  EXPECT_EQ(Calls::timed.size(), 1000u / 40u);
  for (const Call& c : Calls::timed) EXPECT_EQ(c.time % 40, 0u);
  ASSERT_EQ(Calls::destroyed.size(), 1u);
  EXPECT_EQ(Calls::destroyed[0].time, 1010u);
  EXPECT_FALSE(ws::isWindow(saver));
  EXPECT_EQ(p.ws.foregroundWindow(), 0u);
  EXPECT_TRUE(password->loadedLibraries.empty());
}

TEST_F(FrameTest, PreviewIgnoresInputAndEndsWithItsParent) {
  const ws::HWND parent = foreignWindow(152, 112);
  // The preview's parent is named by its handle as decimal text, the form in which RunScreenSaver
  // reads it.
  commandLine({"/p", std::to_string(parent)});
  ws::HWND preview = 0;
  p.ws.schedule(100, [&] {
    preview = p.ws.windowByTitle("Preview");
    for (ws::UINT m : {ws::WM_KEYDOWN, ws::WM_LBUTTONDOWN, ws::WM_MBUTTONDOWN, ws::WM_RBUTTONDOWN,
                       ws::WM_MOUSEMOVE}) {
      // Far from the start point, so the posted move would end a full-screen run.
      p.ws.setCursor({500, 400});
      ws::postMessage(preview, m, 0, 0);
    }
  });
  // Destroying the parent destroys its child window too. The saver's own WM_DESTROY then posts the
  // quit message that ends the loop, so the run lasts until exactly 2000.
  p.ws.schedule(2000, [&] { ws::destroyWindow(parent); });

  EXPECT_EQ(run(), SaverMode::Preview);
  EXPECT_EQ(p.ws.now(), 2000u);
  ASSERT_EQ(Calls::destroyed.size(), 1u);
  EXPECT_EQ(Calls::destroyed[0].window, preview);
  EXPECT_EQ(Calls::destroyed[0].mode, 1);
  EXPECT_NE(p.ws.foregroundWindow(), preview);
}

TEST_F(FrameTest, PreviewFollowsItsParentsSize) {
  const ws::HWND parent = foreignWindow(152, 112);
  commandLine({"/p", std::to_string(parent)});
  std::vector<Call> resized;
  style.OnResize = [&](plat::Form*, ws::HWND w, std::uint8_t m) {
    resized.push_back({w, m, p.ws.now()});
  };
  ws::HWND preview = 0;
  ws::Rect before, after;
  p.ws.schedule(100, [&] {
    preview = p.ws.windowByTitle("Preview");
    // Read before the parent is resized, to show that the preview began at the parent's first
    // size.
    ws::getClientRect(preview, before);
    p.ws.resizeWindow(parent, 300, 200);
  });
  // Read well after the resize at 100, so the preview has had many ticks of 40 in which to follow.
  p.ws.schedule(500, [&] { ws::getClientRect(preview, after); });
  p.ws.schedule(1000, [&] { ws::destroyWindow(parent); });

  EXPECT_EQ(run(), SaverMode::Preview);
  EXPECT_EQ(before, (ws::Rect{0, 0, 152, 112}));
  EXPECT_EQ(after, (ws::Rect{0, 0, 300, 200}));
  // Once, within a tick of the frame's timer, in Preview.
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0].window, preview);
  EXPECT_EQ(resized[0].mode, 1);
  EXPECT_LE(resized[0].time, 100u + 40u);
}

TEST_F(FrameTest, DisplayPowerReachesItsRoutineAndInputStillEndsARun) {
  for (SaverMode mode : {SaverMode::Run, SaverMode::Preview}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // The display messages are treated alike in both modes; only the key at the end tells them
    // apart.
    const ws::HWND parent = mode == SaverMode::Preview ? foreignWindow(300, 200) : 0;
    const ws::HWND w = saverWindow(mode, parent);
    ASSERT_NE(w, 0u);
    std::vector<bool> seen;
    frame->OnDisplayPower = [&](plat::Form*, ws::HWND win, bool on) {
      EXPECT_EQ(win, w);
      seen.push_back(on);
    };
    struct Case {
      ws::WPARAM event;
      ws::LPARAM state;
    };
    // Other power events (here PBT_APMSUSPEND) mean nothing to the saver.
    for (const Case& c : {Case{ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOff}, Case{0x0004, 0},
                          Case{ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysDimmed},
                          Case{ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOff},
                          Case{ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOn}}) {
      ws::postMessage(w, ws::WM_POWERBROADCAST, c.event, c.state);
    }
    p.ws.runFor(10);
    // Five messages give four calls: off is false, the other power event is skipped, dimmed is
    // true, off is false, on is true. A dimmed display counts as on, so drawing for it goes on.
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
    ws::postMessage(w, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE, ws::kDisplaysOff);
    p.ws.runFor(10);
    ws::postMessage(w, ws::WM_KEYDOWN, 'A', 0);
    p.ws.runFor(10);
    // The displays were switched off just before the key. In Run the key must still close the
    // window, while a preview stays and is destroyed by hand below.
    EXPECT_EQ(!ws::isWindow(w), mode == SaverMode::Run) << "a key while the displays are off";
    if (ws::isWindow(w)) ws::destroyWindow(w);
    if (parent != 0) ws::destroyWindow(parent);
    renew();
  }
}

TEST_F(FrameTest, NoWindowMeansNoLoopAndAQuietEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool otherSaverRuns;
  };
  // The case with another saver comes last, because the window it makes is not destroyed and would
  // stand in the way of any full-screen case after it.
  const Case cases[] = {
      {"preview of a window that is gone", {"/p", "777"}, false},
      {"preview of window 0", {"/p", "0"}, false},
      {"second full-screen saver", {"/s"}, true},
  };
  for (const Case& c : cases) {
    Calls::reset();
    renew();
    if (c.otherSaverRuns) {
      ws::WndClass cls;
      // Another saver is recognised by its window class and title, so a plain window with both is
      // enough to stand for one.
      cls.name = "WindowsScreenSaverClass";
      cls.proc = &plainProc;
      ws::registerClass(cls);
      ASSERT_NE(ws::createWindowEx(0, cls.name, "Screen Saver", ws::WS_POPUP, 0, 0, 10, 10, 0), 0u);
    }
    commandLine(c.args);
    run(5000);
    // Waiting in the loop would move the virtual clock, so a clock still at 0 shows that the run
    // returned without it.
    EXPECT_EQ(p.ws.now(), 0u) << c.name << ": no loop ran";
    EXPECT_TRUE(Calls::created.empty()) << c.name;
    EXPECT_TRUE(Calls::destroyed.empty()) << c.name;
    EXPECT_FALSE(frame->TimerActive) << c.name;
    int savers = 0;
    // Each comparison adds 0 or 1. Counting all windows shows that the refused run left none of
    // its own behind.
    for (ws::HWND h : p.ws.windows()) savers += p.ws.window(h)->cls == "WindowsScreenSaverClass";
    EXPECT_EQ(savers, c.otherSaverRuns ? 1 : 0) << c.name;
  }
}

TEST_F(FrameTest, PreviewHandleThatIsNoNumberIsAConversionError) {
  const struct {
    // A missing handle and an empty one give the same message, which repeats the switch as it was
    // typed. The escape character in the last case must come back as the four visible characters
    // \x1b.
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"/p", "abc"}, "'abc' is not a valid integer value"},
      {{"/p"}, "/p needs the handle of the window to show the preview in"},
      {{"-P", ""}, "-P needs the handle of the window to show the preview in"},
      // What reaches a terminal has no raw control characters.
      {{"/p", "1\x1b[2J"}, "'1\\x1b[2J' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    Calls::reset();
    commandLine(c.args);
    try {
      run();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const plat::ConvertError& e) {
      // Only a ConvertError is caught here, so an error of any other type still fails the test.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(Calls::created.empty());
  }
}

TEST_F(FrameTest, ConfigureCallsTheDialogWithTheForegroundWindow) {
  const ws::HWND front = foreignWindow(300, 200);
  ws::setForegroundWindow(front);
  // All three forms give the dialog the foreground window as its parent. The number in "/c:5678"
  // is not used for that.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/c:5678"}, {"c"}}) {
    Calls::reset();
    commandLine(args);
    EXPECT_EQ(run(), SaverMode::Configure);
    EXPECT_EQ(Calls::configured, std::vector<ws::HWND>{front});
    EXPECT_TRUE(Calls::created.empty());
  }
  // Without a dialog the request opens nothing.
  commandLine({"/c"});
  frame->Args = args_;
  // Called directly because run() always passes a configure routine. With none, the mode is still
  // returned and nothing is opened.
  EXPECT_EQ(
      frame->RunScreenSaver(&Calls::onCreate, &Calls::onTimer, &Calls::onDestroy, nullptr, 40),
      SaverMode::Configure);
  EXPECT_EQ(p.ws.findWindow("WindowsScreenSaverClass", ""), 0u);
}

TEST_F(FrameTest, ChangePasswordOutsideThe9xFamilyEndsAtOnce) {
  // The platform family decides whether a password library is loaded at all. With NT the request
  // ends without one, without a window and with the clock at 0.
  auto password = std::make_shared<nullplat::FakePasswordPlatform>(plat::VER_PLATFORM_WIN32_NT);
  plat::services().password = password;
  commandLine({"/a", "1234"});
  EXPECT_EQ(run(), SaverMode::ChangePassword);
  EXPECT_EQ(p.ws.now(), 0u);
  EXPECT_EQ(p.ws.findWindow("WindowsScreenSaverClass", ""), 0u);
  EXPECT_TRUE(Calls::created.empty());
  EXPECT_TRUE(password->loadedLibraries.empty());
}

// ---------------------------------------------------------------- one saver, real windows
TEST_F(FrameTest, AFullScreenSaverNeedsTheLockThatAnotherSaverHolds) {
  // Another process took the lock but has not made its window yet: the
  // lookup alone finds nothing.
  p.ws.saverLockHeldElsewhere = true;
  // No saver window exists, so only the lock can cause this refusal. The lookup and the lock are
  // two separate conditions, and a full-screen saver needs both to be clear.
  EXPECT_EQ(saverWindow(SaverMode::Run), 0u);
  commandLine({"/s"});
  EXPECT_EQ(run(5000), SaverMode::Run);
  EXPECT_EQ(p.ws.now(), 0u) << "no loop ran";
  EXPECT_TRUE(Calls::created.empty());
  EXPECT_EQ(p.ws.findWindow("WindowsScreenSaverClass", ""), 0u);
  // The refused saver must not count as holder, or it would block the next one without showing
  // anything.
  EXPECT_FALSE(p.ws.saverLockHeld());
  // A preview is no full-screen saver and does not ask for it.
  EXPECT_NE(saverWindow(SaverMode::Preview, foreignWindow(100, 80)), 0u);

  // Once free, the saver takes it.
  p.ws.saverLockHeldElsewhere = false;
  // The same frame was refused twice before this, so a refusal leaves nothing in it that keeps it
  // from starting later.
  EXPECT_NE(saverWindow(SaverMode::Run), 0u);
  EXPECT_TRUE(p.ws.saverLockHeld());
}

TEST_F(FrameTest, OnlyAFullScreenRunClosesTheDesktopsOverviewAndBeforeItsWindowIsMade) {
  // Each call, with the saver windows that stood then.
  std::vector<std::size_t> calls;
  const auto saverWindows = [&] {
    std::size_t n = 0;
    for (ws::HWND h : p.ws.windows()) n += p.ws.window(h)->cls == "WindowsScreenSaverClass";
    return n;
  };
  plat::services().leaveOverview = [&] {
    calls.push_back(saverWindows());
    // A non-empty text reports that the overview could not be closed. The window is still expected
    // in the full-screen case, so that report must not stop the run.
    return std::string("the overview stays open");  // said, and the run goes on
  };
  struct Case {
    const char* name;
    bool windowed, hosted, preview, lockElsewhere;
    std::size_t calls;
  };
  const Case cases[] = {
      {"full screen", false, false, false, false, 1},
      {"windowed", true, false, false, false, 0},
      {"hosted by another saver program", false, true, false, false, 0},
      {"preview", false, false, true, false, 0},
      {"another full-screen saver starting", false, false, false, true, 0},
  };
  for (const Case& c : cases) {
    // A saver window left from one case would cause the next full-screen one to be refused, so
    // every pass starts with none.
    for (ws::HWND h : p.ws.windows()) ws::destroyWindow(h);
    calls.clear();
    renew();
    frame->Windowed = c.windowed;
    frame->Hosted = c.hosted;
    p.ws.saverLockHeldElsewhere = c.lockElsewhere;
    const ws::HWND parent = c.preview ? foreignWindow(100, 80) : 0;
    const ws::HWND w = saverWindow(c.preview ? SaverMode::Preview : SaverMode::Run, parent);
    // The saver that fails to get the lock makes no window and must not have called the service
    // either. The lock is therefore asked for before the overview is closed.
    EXPECT_EQ(w != 0, !c.lockElsewhere) << c.name;
    ASSERT_EQ(calls.size(), c.calls) << c.name;
    if (!calls.empty()) {
      EXPECT_EQ(calls[0], 0u) << c.name << ": asked before the window is made";
    }
  }
}

TEST_F(FrameTest, PreviewOfAHandleThatNamesNoWindowEndsQuietly) {
  // The handle is taken from a window that really existed, which tests a stale handle and not just
  // an unused number.
  const ws::HWND gone = foreignWindow(100, 80);
  ASSERT_NE(gone, 0u);
  ASSERT_TRUE(ws::destroyWindow(gone));
  const std::string goneText = std::to_string(gone);
  const std::vector<std::string> handles = {
      "0",            // no window at all
      "-3",           // the message-only parent
      "-1",           // another pseudo handle
      "-2147483648",  // the lowest handle there is
      goneText,       // a window already destroyed
      "2147483647",   // a number no window ever had
  };
  for (const std::string& handle : handles) {
    Calls::reset();
    renew();
    commandLine({"/p", handle});
    // Starts as a mode the run should not return, so the check below also fails if run() throws
    // before assigning.
    SaverMode mode = SaverMode::Run;
    EXPECT_NO_THROW(mode = run(5000)) << handle;
    EXPECT_EQ(mode, SaverMode::Preview) << handle;
    EXPECT_EQ(p.ws.now(), 0u) << handle << ": no loop ran";
    EXPECT_TRUE(Calls::created.empty()) << handle;
    EXPECT_EQ(p.ws.findWindow("WindowsScreenSaverClass", ""), 0u) << handle;
    for (ws::HWND h : p.ws.windows()) {
      EXPECT_NE(p.ws.window(h)->cls, "WindowsScreenSaverClass") << handle;
    }
  }
  // A number that is not one stays an error.
  for (const char* text : {"12x", ""}) {
    commandLine({"/p", text});
    EXPECT_THROW(run(5000), plat::ConvertError) << text;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- monitors
// Monitors left of and above the primary one: the full-screen window spans
// them all, from a negative origin.
TEST_F(FrameTest, FullScreenWindowCoversEveryMonitor) {
  const ws::Rect all{-1280, -200, 1920, 1080};
  p.ws.setVirtualScreen(all);
  const ws::HWND w = saverWindow(SaverMode::Run);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(p.ws.window(w)->rect, all);
  ws::Rect client;
  ASSERT_TRUE(ws::getClientRect(w, client));
  // The client area always starts at (0, 0), whatever the window's origin. Its size is 1920 -
  // (-1280) = 3200 by 1080 - (-200) = 1280.
  EXPECT_EQ(client, (ws::Rect{0, 0, 3200, 1280}));

  // A preview still fills its parent only.
  const ws::HWND parent = foreignWindow(152, 112);
  const ws::HWND preview = saverWindow(SaverMode::Preview, parent);
  ASSERT_NE(preview, 0u);
  EXPECT_EQ(p.ws.window(preview)->rect, (ws::Rect{0, 0, 152, 112}));
}

// On a monitor left of and above the primary one the cursor's coordinates
// are negative; the 5 pixel rule holds there as everywhere.
TEST_F(FrameTest, MovesOnAMonitorLeftOfThePrimaryOneAreMeasuredAlike) {
  p.ws.setVirtualScreen({-1280, -200, 1920, 1080});
  struct Case {
    ws::Point start, now;
    bool ends;
  };
  // The distance is a difference, so the sign of the coordinates must not matter: -1000 to -1005
  // is 5 and stays, -1000 to -1006 is 6 and ends. Across the edge, -3 to 2 is 5 and -3 to 3 is 6.
  const Case cases[] = {
      {{-1000, -150}, {-995, -145}, false},
      {{-1000, -150}, {-1005, -155}, false},
      {{-1000, -150}, {-1006, -150}, true},
      {{-1000, -150}, {-1000, -144}, true},
      // Across the edge between the monitors.
      {{-3, 10}, {2, 10}, false},
      {{-3, 10}, {3, 10}, true},
      {{-1280, -200}, {1919, 1079}, true},
  };
  for (const Case& c : cases) {
    renew();
    const ws::HWND w = saverWindow(SaverMode::Run);
    ASSERT_NE(w, 0u);
    p.ws.setCursor(c.start);
    SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
    p.ws.setCursor(c.now);
    SaverWndProc(w, ws::WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(closePosted(w), c.ends)
        << c.start.x << "," << c.start.y << " -> " << c.now.x << "," << c.now.y;
    ws::destroyWindow(w);
    ws::Msg m;
    while (p.ws.peekMessage(m, 0, 0, 0, true)) {
    }
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- windowed and hosted runs
TEST_F(FrameTest, WindowedRunOpensAnOrdinaryWindowOfThreeQuartersOfTheScreen) {
  struct Case {
    std::int32_t screenW, screenH;
    ws::Rect rect;
  };
  // Three quarters of each side, rounded down, and then the limit: 1920 x 1080 gives 1440 x 810,
  // which is cut to 800 x 600. For 3 x 2 the exact values 2.25 and 1.5 become 2 and 1.
  const Case cases[] = {
      {640, 480, {0, 0, 480, 360}},
      {1024, 600, {0, 0, 768, 450}},
      {1920, 1080, {0, 0, 800, 600}},  // at most 800 x 600
      {3, 2, {0, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    // Each screen size needs its own platform. While it exists, the calls in ws:: go to this one
    // and not to the fixture's, so the window is looked up in `screen`.
    nullplat::NullPlatform screen(c.screenW, c.screenH);
    renew();
    frame->Windowed = true;
    const ws::HWND w = saverWindow(SaverMode::Run);
    ASSERT_NE(w, 0u) << c.screenW;
    const nullplat::WindowInfo* info = screen.ws.window(w);
    EXPECT_EQ(info->cls, "Rainpond");
    EXPECT_EQ(info->title, "Rainpond");
    EXPECT_EQ(info->style, ws::WS_OVERLAPPEDWINDOW | ws::WS_VISIBLE);
    EXPECT_EQ(info->exStyle, 0u);
    EXPECT_FALSE(info->topMost);
    EXPECT_EQ(info->parent, 0u);
    EXPECT_EQ(info->rect, c.rect) << c.screenW << "x" << c.screenH;
    EXPECT_FALSE(screen.ws.saverLockHeld()) << "an ordinary window is no full-screen saver";
  }
  // The platforms of the loop are gone by now, so the ws:: calls are directed back to the
  // fixture's before its frame is torn down.
  ws::install(&p.ws);
}

TEST_F(FrameTest, NeitherAWindowedNorAHostedRunIsKeptFromStartingByAFullScreenSaver) {
  ASSERT_NE(saverWindow(SaverMode::Run), 0u);  // a full-screen saver runs
  p.ws.saverLockHeldElsewhere = true;          // and another is starting
  for (bool windowed : {true, false}) {
    renew();
    frame->Windowed = windowed;
    // Exactly one of the two flags is set in each pass, so each is shown to be enough by itself to
    // pass both the lookup and the lock.
    frame->Hosted = !windowed;
    const ws::HWND w = saverWindow(SaverMode::Run);
    ASSERT_NE(w, 0u) << (windowed ? "windowed" : "hosted");
    // A hosted run is still the full-screen saver's window for the system
    // that shows it.
    EXPECT_EQ(p.ws.window(w)->title, windowed ? "Rainpond" : "Screen Saver");
  }
  // And an ordinary window keeps no full-screen saver from starting.
  p.ws.saverLockHeldElsewhere = false;
  // Removes the first full-screen saver and the hosted window, which share a title. The windowed
  // one stays, so the last expectation shows that it does not block a new saver.
  for (ws::HWND h : p.ws.windows()) {
    if (p.ws.window(h)->title == "Screen Saver") ws::destroyWindow(h);
  }
  renew();
  EXPECT_NE(saverWindow(SaverMode::Run), 0u);
}

TEST_F(FrameTest, WindowedRunEndsOnlyOnEscapeQOrItsCloseButton) {
  struct Case {
    const char* name;
    ws::UINT message;
    ws::WPARAM wParam;
    ws::Point cursor;
    bool ends;
  };
  // The start point is (100, 100) in every case.
  const Case cases[] = {
      {"Escape", ws::WM_KEYDOWN, ws::VK_ESCAPE, {100, 100}, true},
      {"Q", ws::WM_KEYDOWN, 'Q', {100, 100}, true},
      {"another key", ws::WM_KEYDOWN, 'A', {100, 100}, false},
      {"space", ws::WM_KEYDOWN, ws::VK_SPACE, {100, 100}, false},
      {"system key", ws::WM_SYSKEYDOWN, 0x12, {100, 100}, false},
      {"left button", ws::WM_LBUTTONDOWN, 0, {100, 100}, false},
      {"right button", ws::WM_RBUTTONDOWN, 0, {100, 100}, false},
      {"middle button", ws::WM_MBUTTONDOWN, 0, {100, 100}, false},
      {"50 px move", ws::WM_MOUSEMOVE, 0, {150, 150}, false},
      {"screen saver command", ws::WM_SYSCOMMAND, ws::SC_SCREENSAVE, {100, 100}, false},
  };
  for (const Case& c : cases) {
    renew();
    frame->Windowed = true;
    const ws::HWND w = saverWindow(SaverMode::Run);
    ASSERT_NE(w, 0u) << c.name;
    p.ws.setCursor({100, 100});
    SaverWndProc(w, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
    p.ws.setCursor(c.cursor);
    // All the input that would end a full-screen run is tried here. Escape and Q only post
    // WM_CLOSE, which is why the window still stands after the call in every case.
    SaverWndProc(w, c.message, c.wParam, 0);
    EXPECT_EQ(closePosted(w), c.ends) << c.name;
    EXPECT_TRUE(ws::isWindow(w)) << c.name;
    ws::destroyWindow(w);
    ws::Msg m;
    while (p.ws.peekMessage(m, 0, 0, 0, true)) {
    }
  }
  // The close button, and the system menu's Close, close it.
  for (ws::UINT m : {ws::WM_CLOSE, ws::WM_SYSCOMMAND}) {
    renew();
    frame->Windowed = true;
    const ws::HWND w = saverWindow(SaverMode::Run);
    // Both ways destroy the window within the call, with no loop needed. A full-screen run ignores
    // the same SC_CLOSE, so the two kinds of run differ here on purpose.
    SaverWndProc(w, m, m == ws::WM_SYSCOMMAND ? ws::SC_CLOSE : 0, 0);
    EXPECT_FALSE(ws::isWindow(w)) << m;
  }
}

TEST_F(FrameTest, WindowedRunFollowsItsSizeUntilEscape) {
  commandLine({"/s"});
  style.Windowed = true;
  std::vector<ws::Rect> sizes;
  style.OnResize = [&](plat::Form*, ws::HWND w, std::uint8_t) {
    ws::Rect r;
    ws::getClientRect(w, r);
    sizes.push_back(r);
  };
  ws::HWND window = 0;
  p.ws.schedule(100, [&] {
    window = p.ws.findWindow("Rainpond", "Rainpond");
    // The window starts at 480 x 360, three quarters of the 640 x 480 screen, so this is a real
    // change of size and must be reported once.
    p.ws.resizeWindow(window, 600, 420);
    p.ws.setCursor({400, 300});
    ws::postMessage(window, ws::WM_MOUSEMOVE, 0, 0);
    ws::postMessage(window, ws::WM_LBUTTONDOWN, 0, 0);
    ws::postMessage(window, ws::WM_KEYDOWN, 'X', 0);
  });
  p.ws.schedule(500, [&] { ws::postMessage(window, ws::WM_KEYDOWN, ws::VK_ESCAPE, 0); });

  EXPECT_EQ(run(), SaverMode::Run);
  EXPECT_EQ(p.ws.now(), 500u) << "Escape, and only Escape, ended it";
  ASSERT_EQ(Calls::created.size(), 1u);
  // A windowed run reports the same mode byte as a full-screen one, so a callback cannot tell the
  // two apart by it.
  EXPECT_EQ(Calls::created[0].mode, 3);
  EXPECT_EQ(sizes, (std::vector<ws::Rect>{{0, 0, 600, 420}}));
  EXPECT_EQ(Calls::destroyed.size(), 1u);
}

}  // namespace
