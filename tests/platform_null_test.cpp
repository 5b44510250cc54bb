// The null window system: message order under the virtual clock, windows,
// block copies, the memory store and the recording sound device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "platform/common/deadline.h"
#include "platform/errors.h"
#include "platform/null/fake_password.h"
#include "platform/null/null.h"
#include "platform/services.h"
#include "platform/sound.h"
#include "platform/ws.h"

namespace {

// One message as the window procedure received it, with the virtual time of its arrival. The
// lParam is left out, so comparisons do not depend on it.
struct Seen {
  ws::HWND hwnd;
  ws::UINT msg;
  ws::WPARAM wParam;
  std::uint64_t time;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// A window class whose procedure records what it gets.
struct Recorder {
  // A window procedure is a plain function without a context pointer, so its records have to be
  // static. The fixture resets them for each test.
  static inline std::vector<Seen> seen;
  static inline nullplat::NullWindowSystem* sys = nullptr;
  // When set, the hook decides the result alone and the default procedure is not called.
  static inline std::function<ws::LRESULT(ws::HWND, ws::UINT, ws::WPARAM)> hook;
  static ws::LRESULT proc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
    // Recorded before the hook runs, so messages sent from inside it are listed after this one,
    // and a hook that moves the clock on does not alter the time noted here.
    seen.push_back({h, m, w, sys->now()});
    if (hook) return hook(h, m, w);
    return ws::defWindowProc(h, m, w, l);
  }
};

// Gives each test its own platform with the recording class registered. The platform member is
// constructed before the constructor body, which needs it for the clock and the class
// registration.
class NullTest : public ::testing::Test {
 protected:
  NullTest() {
    Recorder::seen.clear();
    Recorder::sys = &p.ws;
    Recorder::hook = nullptr;
    ws::WndClass cls;
    cls.name = "Recorder";
    cls.proc = &Recorder::proc;
    ws::registerClass(cls);
  }
  // The platform is destroyed after this body. The hook must be gone by then, because it may refer
  // to local variables of a test that has already returned.
  ~NullTest() override { Recorder::hook = nullptr; }
  ws::HWND make(ws::HWND parent = 0, std::int32_t w = 8, std::int32_t h = 4) {
    return ws::createWindowEx(0, "Recorder", "t", ws::WS_POPUP, 0, 0, w, h, parent);
  }
  // Both ends of the range are included, so passing the same message twice selects just that one.
  std::vector<Seen> seenOf(ws::UINT from, ws::UINT to) const {
    std::vector<Seen> out;
    for (const Seen& s : Recorder::seen) {
      if (s.msg >= from && s.msg <= to) out.push_back(s);
    }
    return out;
  }
  nullplat::NullPlatform p;
};

// Lies above WM_TIMER, so one range from WM_TIMER to kPing picks out both kinds in the order they
// arrived.
constexpr ws::UINT kPing = ws::WM_APP + 1;

TEST_F(NullTest, TimersFireInTimeOrderTiesInOrderSetAndPostsGoFirst) {
  const ws::HWND h = make();
  ws::setTimer(h, 1, 30);
  ws::setTimer(h, 2, 20);
  ws::setTimer(h, 3, 30);
  // Set after the timers: at 60 it comes after the three timers due then.
  p.ws.schedule(60, [&] { ws::postMessage(h, kPing, 60, 0); });
  // A message posted by a handler comes before a timer due at the same time.
  Recorder::hook = [&](ws::HWND hwnd, ws::UINT m, ws::WPARAM w) -> ws::LRESULT {
    // Timers 1 and 3 are both due at 30. The message posted here while handling the first must be
    // delivered before the second gets its turn.
    if (m == ws::WM_TIMER && w == 1 && p.ws.now() == 30) ws::postMessage(hwnd, kPing, 30, 0);
    return 0;
  };
  EXPECT_TRUE(p.ws.runUntil(60));
  // At 60 all three timers are due and fire as 1, 2, 3, the order they were set, although timer 2
  // last fired later than the others. The scheduled post, set last, closes the list.
  const std::vector<Seen> want = {
      {h, ws::WM_TIMER, 2, 20}, {h, ws::WM_TIMER, 1, 30}, {h, kPing, 30, 30},
      {h, ws::WM_TIMER, 3, 30}, {h, ws::WM_TIMER, 2, 40}, {h, ws::WM_TIMER, 1, 60},
      {h, ws::WM_TIMER, 2, 60}, {h, ws::WM_TIMER, 3, 60}, {h, kPing, 60, 60},
  };
  EXPECT_EQ(seenOf(ws::WM_TIMER, kPing), want);
  EXPECT_EQ(p.ws.now(), 60u);
}

TEST_F(NullTest, ResettingAndKillingTimers) {
  const ws::HWND h = make();
  ws::setTimer(h, 7, 100);
  // The same window and id replace the running timer and do not add a second one, so the tick due
  // at 200 moves to 250.
  p.ws.schedule(150, [&] { ws::setTimer(h, 7, 100); });  // restarts the count
  p.ws.schedule(400, [&] { ws::killTimer(h, 7); });
  p.ws.runUntil(1000);
  std::vector<std::uint64_t> times;
  for (const Seen& s : seenOf(ws::WM_TIMER, ws::WM_TIMER)) times.push_back(s.time);
  // The kill at 400 comes before the tick due at 450.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{100, 250, 350}));
  EXPECT_TRUE(p.ws.timers().empty());
  EXPECT_FALSE(ws::setTimer(h + 1, 1, 10));  // no such window
}

TEST(TimerDeadline, WholeIntervalsFromTheStartAndMissedOnesSkipped) {
  struct Case {
    const char* name;
    std::uint64_t start, interval, now, next;
  };
  // The result is the first of start + interval, start + 2 * interval and so on that lies strictly
  // after now. For start 7, interval 50 and now 277, five whole intervals have passed, so the
  // sixth deadline, 307, is next. A clock before the start still gets the first deadline, and
  // interval 0 gives now itself.
  const Case cases[] = {
      {"on time", 7, 50, 57, 107},
      {"slightly late", 7, 50, 61, 107},
      {"late by just under an interval", 7, 50, 106, 107},
      {"exactly on the following deadline", 7, 50, 107, 157},
      {"missed several deadlines", 7, 50, 277, 307},
      {"before the first deadline", 7, 50, 20, 57},
      {"clock before the start", 100, 50, 40, 150},
      {"the 10 ms floor", 0, 10, 95, 100},
      {"no interval", 7, 0, 30, 30},
      {"late in a long run", 1000, 16, (std::uint64_t{1} << 40) + 3,
       1000 + (((std::uint64_t{1} << 40) + 3 - 1000) / 16 + 1) * 16},
  };
  for (const Case& c : cases) {
    // The case name is printed on failure, since the numbers alone do not tell which row went
    // wrong.
    EXPECT_EQ(plat::nextDeadline(c.start, c.interval, c.now), c.next) << c.name;
  }
}

TEST_F(NullTest, ASlowHandlerNeitherShiftsNorBurstsTheTimersSchedule) {
  const ws::HWND h = make();
  // Setting the timer at 7 puts the deadlines at 57, 107, 157 and so on, which makes a schedule
  // counted from a handler's end easy to tell from one counted from the start.
  p.ws.schedule(7, [&] { ws::setTimer(h, 1, 50); });
  // The handler "takes" 13 ms at 57 (the next tick stays at 107) and
  // 170 ms at 107: the deadline at 157 is served once, late, at 277; those
  // at 207 and 257 are skipped; then the schedule goes on at 307.
  Recorder::hook = [&](ws::HWND, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    if (m != ws::WM_TIMER) return 0;
    // Moves the virtual clock on inside the handler, from 57 to 70. The next condition reads the
    // new time and does not match, so each delay is applied once.
    if (p.ws.now() == 57) p.ws.elapse(13);
    if (p.ws.now() == 107) p.ws.elapse(170);
    return 0;
  };
  p.ws.runUntil(420);
  std::vector<std::uint64_t> times;
  for (const Seen& s : seenOf(ws::WM_TIMER, ws::WM_TIMER)) times.push_back(s.time);
  // Had the next tick been counted from the end of each handler, the second would have come at
  // 120, and had missed ticks been made up, several would stand at 277.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{57, 107, 277, 307, 357, 407}));
}

TEST_F(NullTest, TimeLimitStallAndQuit) {
  // Nothing to do at all: the loop stops instead of hanging.
  EXPECT_TRUE(p.ws.runUntil(500));
  // Reaching the limit still counts as success; stalled() tells separately that nothing was left
  // that could ever happen.
  EXPECT_TRUE(p.ws.stalled());
  EXPECT_EQ(p.ws.now(), 500u);

  const ws::HWND h = make();
  ws::setTimer(h, 1, 100);
  // Counted from the current time, 500: the timer fires at 600 and 700, and the clock stops at 750
  // with the timer still running.
  EXPECT_TRUE(p.ws.runFor(250));
  EXPECT_FALSE(p.ws.stalled());
  EXPECT_EQ(p.ws.now(), 750u);
  EXPECT_EQ(seenOf(ws::WM_TIMER, ws::WM_TIMER).size(), 2u);

  // A quit posted by a handler ends the loop after the messages already
  // posted, and the loop returns the exit code.
  Recorder::hook = [&](ws::HWND hwnd, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    if (m == ws::WM_TIMER) {
      ws::postQuitMessage(3);
      // Posted after the quit but still delivered, because a quit takes effect only once the queue
      // is empty.
      ws::postMessage(hwnd, kPing, 0, 0);
    }
    return 0;
  };
  EXPECT_EQ(ws::runMessageLoop(), 3);
  EXPECT_TRUE(p.ws.quitSeen());
  // The timer's next tick after 700 is at 800, and the loop ends there.
  EXPECT_EQ(p.ws.now(), 800u);
  EXPECT_EQ(Recorder::seen.back().msg, kPing);

  p.ws.schedule(900, [] { ws::postQuitMessage(0); });
  // False means that a quit ended the run before the limit. The clock then stays at the time of
  // the quit, 900, and the earlier quit does not stop this new run at once.
  EXPECT_FALSE(p.ws.runUntil(5000));
  EXPECT_EQ(p.ws.now(), 900u);
}

TEST_F(NullTest, PostsFromOtherThreadsWakeTheWaitingTest) {
  const ws::HWND h = make();
  // With nothing posted and no time to wait, the answer is false straight away.
  EXPECT_FALSE(p.ws.waitForPost(0));
  std::thread poster([&] { ws::postMessage(h, kPing, 5, 0); });
  // The post may come before or after the wait begins; both must count, or the test would fail
  // depending on thread timing.
  EXPECT_TRUE(p.ws.waitForPost(20000));
  poster.join();
  ws::Msg m;
  ASSERT_TRUE(ws::getMessage(m));
  EXPECT_EQ(m.message, kPing);
  EXPECT_EQ(m.wParam, 5u);
  // Waiting for another thread does not move the virtual clock.
  EXPECT_EQ(p.ws.now(), 0u);
}

TEST_F(NullTest, CreationMessageArrivesBeforeCreateReturns) {
  ws::Rect inside;
  bool wasWindow = false;
  // Asks about the window from inside WM_CREATE, because the procedure may already use its handle
  // and size while the creating call has not returned.
  Recorder::hook = [&](ws::HWND hwnd, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    if (m == ws::WM_CREATE) {
      wasWindow = ws::isWindow(hwnd);
      ws::getClientRect(hwnd, inside);
    }
    return 0;
  };
  const ws::HWND h = make(0, 320, 200);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(Recorder::seen.empty());
  // Being the first record shows that nothing is sent ahead of WM_CREATE, and its time 0 that
  // creation takes no virtual time.
  EXPECT_EQ(Recorder::seen.front(), (Seen{h, ws::WM_CREATE, 0, 0}));
  EXPECT_TRUE(wasWindow);
  EXPECT_EQ(inside, (ws::Rect{0, 0, 320, 200}));
}

TEST_F(NullTest, CreationFailures) {
  EXPECT_EQ(ws::createWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0), 0u);

  const ws::HWND dead = make();
  ws::destroyWindow(dead);
  // A destroyed window is no valid parent, while the message-only parent in the next line is
  // accepted although it is not a window of the test's own.
  EXPECT_EQ(make(dead), 0u);
  EXPECT_NE(make(ws::HWND_MESSAGE), 0u);

  // A window procedure that refuses its creation: no window, and it is
  // told of the destruction.
  Recorder::seen.clear();
  Recorder::hook = [](ws::HWND, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    // A result of -1 from WM_CREATE refuses the window.
    return m == ws::WM_CREATE ? -1 : 0;
  };
  // The window made under the message-only parent is still there, so the count is compared with
  // its earlier value and not with zero.
  const auto before = p.ws.windows().size();
  EXPECT_EQ(make(), 0u);
  EXPECT_EQ(p.ws.windows().size(), before);
  ASSERT_EQ(Recorder::seen.size(), 2u);
  EXPECT_EQ(Recorder::seen[1].msg, ws::WM_DESTROY);
}

// The parent hears of its destruction first and the child after it. The parent's timer goes too,
// so no tick can be sent to a dead handle.
TEST_F(NullTest, DestroyingAWindowDestroysItsChildrenAfterIt) {
  const ws::HWND parent = make();
  const ws::HWND child = ws::createWindowEx(0, "Recorder", "c", ws::WS_CHILD, 0, 0, 2, 2, parent);
  ASSERT_NE(child, 0u);
  ws::setTimer(parent, 1, 10);
  // Drops the two creation messages so that the list compared below holds destructions only.
  Recorder::seen.clear();
  EXPECT_TRUE(ws::destroyWindow(parent));
  const std::vector<Seen> want = {{parent, ws::WM_DESTROY, 0, 0}, {child, ws::WM_DESTROY, 0, 0}};
  EXPECT_EQ(Recorder::seen, want);
  EXPECT_FALSE(ws::isWindow(child));
  // Once a window is gone, destroying it again or posting to it reports failure and does nothing
  // else.
  EXPECT_FALSE(ws::destroyWindow(parent));
  EXPECT_FALSE(ws::postMessage(parent, kPing, 0, 0));
  EXPECT_TRUE(p.ws.timers().empty());
}

TEST_F(NullTest, FindWindowSeesTopLevelWindowsOnly) {
  ws::createWindowEx(0, "Recorder", "hidden", 0, 0, 0, 0, 0, ws::HWND_MESSAGE);
  const ws::HWND top =
      ws::createWindowEx(0, "Recorder", "Screen Saver", ws::WS_POPUP, 0, 0, 1, 1, 0);
  // The class name is matched without regard to case.
  EXPECT_EQ(ws::findWindow("recorder", "Screen Saver"), top);
  EXPECT_EQ(ws::findWindow("Recorder", "hidden"), 0u);
  // The title alone is not enough when a class is given.
  EXPECT_EQ(ws::findWindow("Other", "Screen Saver"), 0u);
}

TEST_F(NullTest, BlocksCopyBetweenDesktopWindowsAndBitmaps) {
  ws::PixelSurface desk = p.ws.desktop().surface();
  for (std::int32_t y = 0; y < desk.height; ++y) {
    for (std::int32_t x = 0; x < desk.width; ++x) {
      std::uint8_t* px = desk.row(y) + x * 4;
      // Each desktop pixel carries its own position, cut to a byte, so a copied pixel tells where
      // it came from.
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = 7;
    }
  }
  const ws::HWND h = make(0, 16, 8);
  const ws::HDC wdc = ws::windowDC(h);
  EXPECT_EQ(ws::windowDC(h), wdc);  // one context for the window's life

  auto bmp = ws::createBitmap(16, 8, 24);
  // Passes through a 24-bit bitmap on purpose, so that both depth conversions are used: 32 to 24
  // here and 24 to 32 in the next copy.
  ASSERT_TRUE(ws::bitBlt(bmp->dc(), 0, 0, 16, 8, ws::desktopDC(), 100, 50));
  ASSERT_TRUE(ws::bitBlt(wdc, 0, 0, 16, 8, bmp->dc(), 0, 0));
  EXPECT_EQ(p.ws.blitCount(), 1);
  const ws::PixelSurface win = p.ws.windowSurface(h);
  ASSERT_EQ(win.width, 16);
  // Pixel (5, 3) of the window comes from (100 + 5, 50 + 3) of the desktop, hence 105 and 53
  // below.
  const std::uint8_t* px = win.row(3) + 5 * 4;
  EXPECT_EQ(px[0], 105);
  EXPECT_EQ(px[1], 53);
  EXPECT_EQ(px[2], 7);
  // The 24-bit bitmap has no fourth byte to pass on, so the window gets 0 there.
  EXPECT_EQ(px[3], 0);

  ws::destroyWindow(h);
  // The caller may still hold the context of a destroyed window; copying to it fails, just as
  // copying to a null context does.
  EXPECT_FALSE(ws::bitBlt(wdc, 0, 0, 16, 8, bmp->dc(), 0, 0));
  EXPECT_FALSE(ws::bitBlt(nullptr, 0, 0, 16, 8, bmp->dc(), 0, 0));
}

// copyPixels against a pixel-by-pixel oracle: a destination pixel changes
// exactly when it and its source pixel both lie inside their surfaces.
struct Surface {
  // Owns the pixels that the view below points into, so it has to be declared first and live as
  // long as the view.
  std::unique_ptr<ws::Bitmap> bmp;
  ws::PixelSurface s;
  Surface(std::int32_t w, std::int32_t h, int bpp, bool bottomUp, std::mt19937& rng)
      : bmp(nullplat::makeMemoryBitmap(w, h, bpp, bottomUp)), s(bmp->surface()) {
    for (std::int32_t y = 0; y < h; ++y) {
      // Fills the visible pixels only; padding at the end of a row is left alone.
      for (std::int32_t x = 0; x < w * bpp / 8; ++x) s.row(y)[x] = static_cast<std::uint8_t>(rng());
    }
  }
  // Goes through row(), so the coordinates mean the same for top-down and bottom-up bitmaps.
  std::vector<std::uint8_t> pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = s.row(y) + x * (s.bpp / 8);
    return std::vector<std::uint8_t>(p, p + s.bpp / 8);
  }
};

TEST(CopyPixels, MatchesAPixelOracleForClippingPitchesAndDepths) {
  // The fixed seed lets a failing round be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    const int dbpp = rng() % 2 ? 32 : 24;
    const int sbpp = rng() % 2 ? 32 : 24;
    Surface dst(1 + rng() % 9, 1 + rng() % 7, dbpp, rng() % 2 == 0, rng);
    Surface src(1 + rng() % 9, 1 + rng() % 7, sbpp, rng() % 2 == 0, rng);
    // A top-down copy of the destination as it was before the call. Its random filling is
    // overwritten at once by the loop below.
    Surface before(dst.s.width, dst.s.height, dbpp, false, rng);
    for (std::int32_t y = 0; y < dst.s.height; ++y) {
      for (std::int32_t x = 0; x < dst.s.width; ++x) {
        std::memcpy(before.s.row(y) + x * dbpp / 8, dst.s.row(y) + x * dbpp / 8, dbpp / 8);
      }
    }
    // Gives -12 to 12 on surfaces at most 9 by 7, so many rectangles hang over an edge or miss the
    // surface altogether.
    auto pick = [&] { return static_cast<std::int32_t>(rng() % 25) - 12; };
    const std::int32_t x = pick(), y = pick(), sx = pick(), sy = pick();
    // Runs from -6 to 18, which includes zero and negative sizes; those must copy nothing.
    const std::int32_t w = pick() + 6, h = pick() + 6;
    ws::copyPixels(dst.s, x, y, w, h, src.s, sx, sy);

    for (std::int32_t dy = 0; dy < dst.s.height; ++dy) {
      for (std::int32_t dx = 0; dx < dst.s.width; ++dx) {
        // The offset inside the rectangle leads from a destination pixel to its source. With x =
        // -2 and sx = 1, destination column 0 has offset 2 and takes source column 3.
        const std::int32_t i = dx - x, j = dy - y;
        const std::int32_t cx = sx + i, cy = sy + j;
        const bool copied = i >= 0 && i < w && j >= 0 && j < h && cx >= 0 && cx < src.s.width &&
                            cy >= 0 && cy < src.s.height;
        std::vector<std::uint8_t> want = before.pixel(dx, dy);
        if (copied) {
          std::vector<std::uint8_t> from = src.pixel(cx, cy);
          want = {from[0], from[1], from[2]};
          // Only a 32-bit destination has a fourth byte: it is copied from a 32-bit source and set
          // to 0 for a 24-bit one.
          if (dbpp == 32) want.push_back(sbpp == 32 ? from[3] : 0);
        }
        ASSERT_EQ(dst.pixel(dx, dy), want)
            << "round " << round << " at " << dx << "," << dy << " copy " << x << "," << y << " "
            << w << "x" << h << " from " << sx << "," << sy;
      }
    }
  }
}

TEST(CopyPixels, OverlappingCopyWithinOneSurface) {
  auto bmp = nullplat::makeMemoryBitmap(1, 6, 32);
  ws::PixelSurface s = bmp->surface();
  for (std::int32_t y = 0; y < 6; ++y) s.row(y)[0] = static_cast<std::uint8_t>(y);
  // Source and destination share rows 1 to 4. Copying from the top down would read rows already
  // overwritten and fill the whole column with 0, so the rows must be taken from the bottom up.
  ws::copyPixels(s, 0, 1, 1, 5, s, 0, 0);  // shift down one row
  std::vector<int> got;
  for (std::int32_t y = 0; y < 6; ++y) got.push_back(s.row(y)[0]);
  EXPECT_EQ(got, (std::vector<int>{0, 0, 1, 2, 3, 4}));
}

TEST(MemoryBitmap, BottomUpRowsRunBackwards) {
  auto bmp = nullplat::makeMemoryBitmap(3, 4, 24, true);
  const ws::PixelSurface s = bmp->surface();
  // Three pixels of 3 bytes make 9, rounded up to 12. The sign is negative because each following
  // row lies lower in memory.
  EXPECT_EQ(s.pitch, -12);
  // The top row has the highest address: three steps of 12 bytes above the last one.
  EXPECT_EQ(bmp->scanLine(3) + 3 * 12, bmp->scanLine(0));
  bmp->resize(5, 2);
  EXPECT_EQ(bmp->width(), 5);
  // Five pixels make 15 bytes, rounded to 16, and the bitmap stays bottom-up after a resize.
  EXPECT_EQ(bmp->surface().pitch, -16);  // rows aligned to 4 bytes
  EXPECT_THROW(nullplat::makeMemoryBitmap(2, 2, 16), plat::Error);
}

TEST_F(NullTest, SystemServices) {
  // The password pieces are Windows': the null platform has none, and a
  // test brings its fake.
  EXPECT_EQ(plat::services().password, nullptr);
  nullplat::FakePasswordPlatform fake;
  char buf[260];
  const std::size_t n = fake.systemDirectory(buf, sizeof buf);
  // The returned length leaves out the terminating zero, so it can be used directly as the string
  // length.
  EXPECT_EQ(std::string(buf, n), "C:\\WINDOWS\\SYSTEM");
  EXPECT_GT(fake.systemDirectory(buf, 4), 4u);  // too small: the size needed

  EXPECT_EQ(fake.platformId(), plat::VER_PLATFORM_WIN32_WINDOWS);

  // Only its address matters: it stands for an exported function that the test can recognise.
  static int exported = 0;
  fake.libraries["MPR.DLL"]["PwdChangePasswordA"] = &exported;
  EXPECT_EQ(fake.loadLibrary("PASSWORD.CPL"), 0u);
  const auto lib = fake.loadLibrary("MPR.DLL");
  ASSERT_NE(lib, 0u);
  EXPECT_EQ(fake.getProcAddress(lib, "PwdChangePasswordA"), &exported);
  EXPECT_EQ(fake.getProcAddress(lib, "Other"), nullptr);
  // The failed attempt is listed as well, which lets a test check the order in which libraries
  // were tried.
  EXPECT_EQ(fake.loadedLibraries, (std::vector<std::string>{"PASSWORD.CPL", "MPR.DLL"}));

  p.ws.setCursor({12, 34});
  EXPECT_EQ(ws::cursorPos(), (ws::Point{12, 34}));
  EXPECT_FALSE(p.ws.cursorHidden());
  ws::showCursor(false);
  EXPECT_TRUE(p.ws.cursorHidden());
}

// ------------------------------------------------------------ memory store
TEST(MemoryStore, KindsMissingValuesAndCase) {
  // Shared with the test, so the contents can be inspected after a store is closed and reopened
  // through another one.
  auto data = std::make_shared<nullplat::MemoryStoreData>();
  auto store = nullplat::makeMemoryStore(data);
  // Without the create flag a missing key is reported by false, not by an exception.
  EXPECT_FALSE(store->openKey("software\\Lagunet", false));
  ASSERT_TRUE(store->openKey("software\\Lagunet", true));
  store->writeInteger("DropNums", 40);
  store->writeString("BackPic", "a.jpg");
  store->writeBool("SndBird", true);

  EXPECT_EQ(store->readInteger("dropnums"), 40);
  EXPECT_TRUE(store->readBool("SndBird"));
  EXPECT_EQ(store->readString("BackPic"), "a.jpg");
  // A missing string reads as empty, whereas a missing integer throws. A caller that must tell
  // missing from empty has to ask valueExists().
  EXPECT_EQ(store->readString("Missing"), "");
  EXPECT_FALSE(store->valueExists("Missing"));
  EXPECT_THROW(store->readInteger("Missing"), plat::RegistryError);
  try {
    // Values are not converted between kinds. The error names the value, the kind found and the
    // kind asked for.
    store->readInteger("BackPic");
    ADD_FAILURE() << "no error for a string read as integer";
  } catch (const plat::RegistryError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("BackPic"), std::string::npos) << text;
    EXPECT_NE(text.find("string"), std::string::npos) << text;
    EXPECT_NE(text.find("integer"), std::string::npos) << text;
  }
  EXPECT_THROW(store->readString("DropNums"), plat::RegistryError);
  // Must come before the checks on the shared data, because writes are only handed over when the
  // key is closed.
  store->closeKey();

  ASSERT_EQ(data->keys.count("software\\lagunet"), 1u);
  EXPECT_EQ(data->keys["software\\lagunet"]["DropNums"].i, 40);
  // The path is matched without regard to case, also by a second store on the same data.
  EXPECT_TRUE(nullplat::makeMemoryStore(data)->openKey("SOFTWARE\\LAGUNET", false));
}

TEST(MemoryStore, WritesCommitOnCloseAndAFailedCommitChangesNothing) {
  auto data = std::make_shared<nullplat::MemoryStoreData>();
  {
    auto store = nullplat::makeMemoryStore(data);
    store->openKey("k", true);
    store->writeInteger("A", 1);
    EXPECT_TRUE(data->keys.empty());  // not yet committed
    store->closeKey();
  }
  EXPECT_EQ(data->keys["k"]["A"].i, 1);

  // Set only now, so that the first commit above has left a known state to compare with.
  data->failWrites = true;
  auto store = nullplat::makeMemoryStore(data);
  // Reading only commits nothing, so nothing can fail.
  ASSERT_TRUE(store->openKey("k", false));
  EXPECT_EQ(store->readInteger("A"), 1);
  EXPECT_NO_THROW(store->closeKey());

  store->openKey("k", false);
  store->writeInteger("A", 2);
  store->writeString("B", "x");
  // The failure appears on closing and not on writing, so callers that care about it must close
  // the key themselves and handle the error.
  EXPECT_THROW(store->closeKey(), plat::RegistryError);
  store->openKey("new", true);
  // Creating a key is itself a change to commit, so closing fails even though no value was
  // written.
  EXPECT_THROW(store->closeKey(), plat::RegistryError);
  EXPECT_EQ(data->keys.size(), 1u);
  EXPECT_EQ(data->keys["k"].size(), 1u);
  // The failed commit is dropped as a whole: A keeps 1, B was not added and the new key does not
  // exist.
  EXPECT_EQ(data->keys["k"]["A"].i, 1);
}

// ------------------------------------------------------------ sound
TEST_F(NullTest, SoundsAreRecordedWithTheirVirtualTime) {
  auto device = plat::openSoundDevice();
  // The platform only points at the device it handed out; the test owns it and must keep it alive
  // while reading p.sound.
  ASSERT_EQ(p.sound, device.get());
  EXPECT_TRUE(device->available());
  const int clip = device->addClip(plat::WaveClip{});
  p.ws.schedule(250, [&] { device->play(clip); });
  p.ws.runUntil(300);
  // Played outside the loop, it is stamped with the time at which the loop stopped, 300.
  device->play(clip);
  device->play(clip + 5);  // no such clip: ignored
  ASSERT_EQ(p.sound->played.size(), 2u);
  EXPECT_EQ(p.sound->played[0].time, 250u);
  EXPECT_EQ(p.sound->played[1].time, 300u);

  // Built as not available, this device still accepts clips and play calls but records nothing.
  nullplat::RecordingSound mute(p.ws, false);
  mute.play(mute.addClip(plat::WaveClip{}));
  EXPECT_TRUE(mute.played.empty());
}

}  // namespace
