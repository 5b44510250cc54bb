// The rules every backend on the window-system core follows: creation and
// its refusal, destruction of a window and its children, the posted queue
// and quit, peeking with filters, window timers, the default window
// procedure, window contexts and memory bitmaps. Written once; run on the
// null backend here, on X11 (Xvfb) in the X11 stage and on Wayland (headless
// sway) in the Wayland stage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/null/null.h"
#include "platform/ws.h"
#include "tests/support/core_backend.h"

namespace coretest {
namespace {
class NullBackend : public Backend {
 public:
  ws::core::WindowCore& core() override { return p.ws; }
  nullplat::NullPlatform p;
};
}  // namespace

Factory backendFactory = [] { return std::unique_ptr<Backend>(std::make_unique<NullBackend>()); };
}  // namespace coretest

namespace {

constexpr ws::UINT kPing = ws::WM_APP + 1;
constexpr ws::UINT kPong = ws::WM_APP + 2;

struct Seen {
  ws::HWND hwnd;
  ws::UINT msg;
  ws::WPARAM wParam;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// A window class whose procedure records the messages the tests are about
// (a real window system adds its own: showing, sizing, activation).
struct Probe {
  static inline std::vector<Seen> seen;
  static inline std::function<ws::LRESULT(ws::HWND, ws::UINT, ws::WPARAM)> hook;
  static bool watched(ws::UINT m) {
    return m == ws::WM_CREATE || m == ws::WM_DESTROY || m == ws::WM_CLOSE || m == ws::WM_TIMER ||
           m == ws::WM_SYSCOMMAND || m >= ws::WM_APP;
  }
  static ws::LRESULT proc(ws::HWND h, ws::UINT m, ws::WPARAM w, ws::LPARAM l) {
    if (watched(m)) seen.push_back({h, m, w});
    if (hook) return hook(h, m, w);
    return ws::defWindowProc(h, m, w, l);
  }
};

class WindowCore : public ::testing::Test {
 protected:
  WindowCore() : backend(coretest::backendFactory()) {
    Probe::seen.clear();
    Probe::hook = nullptr;
    ws::WndClass cls;
    cls.name = "CoreProbe";
    cls.proc = &Probe::proc;
    EXPECT_TRUE(ws::registerClass(cls));
  }
  ~WindowCore() override { Probe::hook = nullptr; }

  ws::HWND make(ws::HWND parent = 0, std::uint32_t style = ws::WS_POPUP, std::int32_t w = 16,
                std::int32_t h = 8) {
    return ws::createWindowEx(0, "CoreProbe", "core", style, 0, 0, w, h, parent);
  }
  ws::HWND child(ws::HWND parent) { return make(parent, ws::WS_CHILD, 4, 4); }
  std::vector<Seen> seenOf(ws::UINT msg) const {
    std::vector<Seen> out;
    for (const Seen& s : Probe::seen) {
      if (s.msg == msg) out.push_back(s);
    }
    return out;
  }
  std::unique_ptr<coretest::Backend> backend;
};

TEST_F(WindowCore, CreationRunsWmCreateFirstAndMinusOneRefusesTheWindow) {
  EXPECT_EQ(ws::createWindowEx(0, "NoSuchClass", "", ws::WS_POPUP, 0, 0, 1, 1, 0), 0u);
  EXPECT_EQ(make(0, ws::WS_CHILD), 0u);  // a child needs a parent
  const ws::HWND dead = make();
  ASSERT_NE(dead, 0u);
  ws::destroyWindow(dead);
  EXPECT_EQ(child(dead), 0u);
  EXPECT_NE(make(ws::HWND_MESSAGE, 0), 0u);

  // Class names are matched without regard to case.
  EXPECT_NE(ws::createWindowEx(0, "coreprobe", "", ws::WS_POPUP, 0, 0, 1, 1, 0), 0u);

  bool windowDuringCreate = false;
  Probe::hook = [&](ws::HWND h, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    if (m == ws::WM_CREATE) windowDuringCreate = ws::isWindow(h);
    return 0;
  };
  Probe::seen.clear();
  const ws::HWND h = make();
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(windowDuringCreate);
  ASSERT_FALSE(Probe::seen.empty());
  EXPECT_EQ(Probe::seen.front(), (Seen{h, ws::WM_CREATE, 0}));

  // WM_CREATE answering -1: no window, and the procedure hears of its
  // destruction.
  Probe::hook = [](ws::HWND, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    return m == ws::WM_CREATE ? -1 : 0;
  };
  for (const ws::HWND parent : {ws::HWND{0}, ws::HWND_MESSAGE, h}) {
    if (parent == h && !backend->childWindows()) continue;
    Probe::seen.clear();
    const std::uint32_t style = parent == h ? ws::WS_CHILD : parent == 0 ? ws::WS_POPUP : 0;
    EXPECT_EQ(make(parent, style), 0u) << parent;
    ASSERT_EQ(Probe::seen.size(), 2u) << parent;
    EXPECT_EQ(Probe::seen[0].msg, ws::WM_CREATE);
    EXPECT_EQ(Probe::seen[1].msg, ws::WM_DESTROY);
    EXPECT_FALSE(ws::isWindow(Probe::seen[1].hwnd));
    EXPECT_FALSE(ws::postMessage(Probe::seen[1].hwnd, kPing, 0, 0));
  }
  EXPECT_TRUE(ws::isWindow(h));
}

TEST_F(WindowCore, DestroyingSendsWmDestroyToTheWindowFirstThenToItsChildren) {
  if (!backend->childWindows()) GTEST_SKIP() << "this backend's windows have no children";
  const ws::HWND parent = make();
  const ws::HWND first = child(parent);
  const ws::HWND grandchild = child(first);
  const ws::HWND second = child(parent);
  const ws::HWND other = make();
  ASSERT_NE(grandchild, 0u);
  ASSERT_NE(second, 0u);
  ws::setTimer(parent, 1, 50);
  ws::setTimer(second, 2, 50);
  ASSERT_TRUE(ws::postMessage(parent, kPing, 0, 0));

  // While the window hears of its destruction its children still exist.
  std::vector<bool> childrenAlive;
  Probe::hook = [&](ws::HWND h, ws::UINT m, ws::WPARAM) -> ws::LRESULT {
    if (m == ws::WM_DESTROY && h == parent) {
      childrenAlive = {ws::isWindow(first), ws::isWindow(grandchild), ws::isWindow(second)};
    }
    return 0;
  };
  Probe::seen.clear();
  EXPECT_TRUE(ws::destroyWindow(parent));
  const std::vector<Seen> want = {{parent, ws::WM_DESTROY, 0},
                                  {first, ws::WM_DESTROY, 0},
                                  {grandchild, ws::WM_DESTROY, 0},
                                  {second, ws::WM_DESTROY, 0}};
  EXPECT_EQ(Probe::seen, want);
  EXPECT_EQ(childrenAlive, (std::vector<bool>{true, true, true}));

  for (const ws::HWND h : {parent, first, grandchild, second}) {
    EXPECT_FALSE(ws::isWindow(h)) << h;
    EXPECT_FALSE(ws::destroyWindow(h)) << h;
    EXPECT_FALSE(ws::postMessage(h, kPing, 0, 0)) << h;
    EXPECT_FALSE(ws::setTimer(h, 3, 10)) << h;
  }
  EXPECT_TRUE(backend->core().timers().empty());
  EXPECT_TRUE(ws::isWindow(other));

  // A message posted before the destruction reaches no procedure.
  Probe::seen.clear();
  ws::Msg m;
  ASSERT_TRUE(ws::peekMessage(m, parent, kPing, kPing, true));
  EXPECT_EQ(ws::dispatchMessage(m), 0);
  EXPECT_TRUE(Probe::seen.empty());
}

TEST_F(WindowCore, PostedMessagesComeInOrderAndQuitComesLast) {
  const ws::HWND a = make();
  const ws::HWND b = make();
  // The first ping asks to quit and posts more: what is posted still
  // comes before WM_QUIT, whose code the loop returns.
  Probe::hook = [&](ws::HWND h, ws::UINT m, ws::WPARAM w) -> ws::LRESULT {
    if (m == kPing && w == 1) {
      ws::postQuitMessage(7);
      ws::postMessage(h, kPong, 4, 0);
    }
    return 0;
  };
  ASSERT_TRUE(ws::postMessage(a, kPing, 1, 0));
  ASSERT_TRUE(ws::postMessage(b, kPing, 2, 0));
  ASSERT_TRUE(ws::postMessage(a, kPing, 3, 0));
  EXPECT_EQ(ws::runMessageLoop(), 7);
  std::vector<Seen> got;
  for (const Seen& s : Probe::seen) {
    if (s.msg >= ws::WM_APP) got.push_back(s);
  }
  const std::vector<Seen> want = {{a, kPing, 1}, {b, kPing, 2}, {a, kPing, 3}, {a, kPong, 4}};
  EXPECT_EQ(got, want);

  // A thread message (no window) is queued too and dispatched to nobody.
  ASSERT_TRUE(ws::postMessage(0, kPing, 9, 0));
  ws::postQuitMessage(2);
  // (A real window system may have queued news of its own meanwhile.)
  ws::Msg m;
  auto next = [&m] {
    bool got = false;
    while ((got = ws::getMessage(m)) && !Probe::watched(m.message)) {
    }
    return got;
  };
  ASSERT_TRUE(next());
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(ws::dispatchMessage(m), 0);
  EXPECT_FALSE(next());
  EXPECT_EQ(m.message, ws::WM_QUIT);
  EXPECT_EQ(m.wParam, 2u);
}

TEST_F(WindowCore, PeekingFiltersByWindowAndRangeAndRemovesOnlyWhatItReturns) {
  const ws::HWND a = make();
  const ws::HWND b = make();
  ws::postMessage(a, kPing, 1, 0);
  ws::postMessage(b, kPong, 2, 0);
  ws::postMessage(0, kPong, 3, 0);
  ws::postMessage(b, ws::WM_USER, 4, 0);
  struct Case {
    const char* name;
    ws::HWND hwnd;
    ws::UINT first, last;
    ws::WPARAM want;  // 0: nothing
  };
  const Case cases[] = {
      {"anything", 0, 0, 0, 1},
      {"one window", b, 0, 0, 2},
      {"a range", 0, kPong, kPong, 2},
      {"a window and a range", b, ws::WM_USER, ws::WM_USER, 4},
      {"a range of several", b, ws::WM_USER, kPong, 2},
      {"nothing in the range", a, kPong, ws::WM_APP + 100, 0},
      {"a range below every message", 0, 1, ws::WM_USER - 1, 0},
  };
  for (const Case& c : cases) {
    ws::Msg m;
    const bool found = ws::peekMessage(m, c.hwnd, c.first, c.last, false);
    EXPECT_EQ(found, c.want != 0) << c.name;
    if (found) {
      EXPECT_EQ(m.wParam, c.want) << c.name;
    }
  }
  // Removing takes exactly the message returned; the rest keep their order.
  ws::Msg m;
  ASSERT_TRUE(ws::peekMessage(m, b, 0, 0, true));
  EXPECT_EQ(m.wParam, 2u);
  std::vector<ws::WPARAM> left;
  while (ws::peekMessage(m, 0, 0, 0, true)) left.push_back(m.wParam);
  EXPECT_EQ(left, (std::vector<ws::WPARAM>{1, 3, 4}));
}

TEST_F(WindowCore, TimersHaveIdsPerWindowAFloorAndKillingRemovesTheirQueuedMessages) {
  const ws::HWND a = make();
  const ws::HWND b = make();
  struct Case {
    ws::UINT asked, kept;
  };
  for (const Case c : {Case{0, 10}, Case{1, 10}, Case{9, 10}, Case{10, 10}, Case{25, 25}}) {
    ASSERT_TRUE(ws::setTimer(a, 5, c.asked));
    EXPECT_EQ(backend->core().timers().at({a, 5}), c.kept) << c.asked;
  }
  EXPECT_EQ(backend->core().timers().size(), 1u);  // set again, not added
  EXPECT_FALSE(ws::setTimer(ws::HWND_MESSAGE, 1, 10));

  // The same number on two windows names two timers.
  ASSERT_TRUE(ws::setTimer(a, 1, 10));
  ASSERT_TRUE(ws::setTimer(b, 1, 20));
  EXPECT_TRUE(ws::killTimer(a, 5));
  EXPECT_FALSE(ws::killTimer(a, 5));

  // Killing a timer takes its WM_TIMER messages out of the queue, and only
  // its own.
  ws::postMessage(a, ws::WM_TIMER, 1, 0);
  ws::postMessage(b, ws::WM_TIMER, 1, 0);
  ws::postMessage(a, ws::WM_TIMER, 2, 0);
  EXPECT_TRUE(ws::killTimer(a, 1));
  std::vector<Seen> queued;
  ws::Msg m;
  while (ws::peekMessage(m, 0, ws::WM_TIMER, ws::WM_TIMER, true)) {
    queued.push_back({m.hwnd, m.message, m.wParam});
  }
  EXPECT_EQ(queued, (std::vector<Seen>{{b, ws::WM_TIMER, 1}, {a, ws::WM_TIMER, 2}}));

  // Each tick names its window and timer: b's timer every 20 ms, a's new
  // one every 30; the loop ends after b's third tick.
  ASSERT_TRUE(ws::setTimer(a, 3, 30));
  Probe::seen.clear();
  Probe::hook = [&](ws::HWND h, ws::UINT msg, ws::WPARAM w) -> ws::LRESULT {
    if (msg == ws::WM_TIMER && h == b && w == 1 && seenOf(ws::WM_TIMER).size() >= 4) {
      ws::postQuitMessage(0);
    }
    return 0;
  };
  EXPECT_EQ(ws::runMessageLoop(), 0);
  const std::vector<Seen> want = {
      {b, ws::WM_TIMER, 1}, {a, ws::WM_TIMER, 3}, {b, ws::WM_TIMER, 1}, {b, ws::WM_TIMER, 1}};
  EXPECT_EQ(seenOf(ws::WM_TIMER), want);
}

TEST_F(WindowCore, TheDefaultProcedureClosesByDestroying) {
  struct Case {
    const char* name;
    ws::UINT msg;
    ws::WPARAM wParam;
    bool closes;
  };
  const Case cases[] = {
      {"WM_CLOSE", ws::WM_CLOSE, 0, true},
      {"SC_CLOSE", ws::WM_SYSCOMMAND, ws::SC_CLOSE, true},
      {"SC_CLOSE with the low bits set", ws::WM_SYSCOMMAND, ws::SC_CLOSE | 0x2, true},
      {"another system command", ws::WM_SYSCOMMAND, ws::SC_SCREENSAVE, false},
      {"an application message", kPing, 0, false},
  };
  for (const Case& c : cases) {
    const ws::HWND h = make();
    const ws::HWND kid = backend->childWindows() ? child(h) : 0;
    Probe::seen.clear();
    EXPECT_EQ(ws::defWindowProc(h, c.msg, c.wParam, 0), 0) << c.name;
    EXPECT_EQ(ws::isWindow(h), !c.closes) << c.name;
    if (kid != 0) {
      EXPECT_EQ(ws::isWindow(kid), !c.closes) << c.name;
    }
    std::vector<Seen> want;
    // The system command goes through the window's own WM_CLOSE.
    if (c.closes && c.msg == ws::WM_SYSCOMMAND) want.push_back({h, ws::WM_CLOSE, 0});
    if (c.closes) want.push_back({h, ws::WM_DESTROY, 0});
    if (c.closes && kid != 0) want.push_back({kid, ws::WM_DESTROY, 0});
    EXPECT_EQ(Probe::seen, want) << c.name;
    if (!c.closes) ws::destroyWindow(h);
  }
}

// A test picture: every pixel different, the 4th byte 0.
void paint(ws::Bitmap& bmp) {
  for (std::int32_t y = 0; y < bmp.height(); ++y) {
    std::uint8_t* row = bmp.scanLine(y);
    for (std::int32_t x = 0; x < bmp.width(); ++x) {
      std::uint8_t* px = row + x * (bmp.bpp() / 8);
      px[0] = static_cast<std::uint8_t>(x * 9 + 1);
      px[1] = static_cast<std::uint8_t>(y * 17 + 2);
      px[2] = static_cast<std::uint8_t>(x + y * 31 + 3);
      if (bmp.bpp() == 32) px[3] = 0;
    }
  }
}

std::vector<std::uint8_t> colours(ws::Bitmap& bmp, std::int32_t x, std::int32_t y) {
  const std::uint8_t* px = bmp.scanLine(y) + x * (bmp.bpp() / 8);
  return {px[0], px[1], px[2]};
}

TEST_F(WindowCore, WindowContextsAndMemoryBitmapsCopyBothWays) {
  const ws::HWND h = make(0, ws::WS_POPUP | ws::WS_VISIBLE, 16, 8);
  ASSERT_NE(h, 0u);
  const ws::HDC wdc = ws::windowDC(h);
  ASSERT_NE(wdc, nullptr);
  EXPECT_EQ(ws::windowDC(h), wdc);  // one context for the window's life
  ws::PixelSurface unused;
  EXPECT_FALSE(wdc->memory(unused));
  // A message-only window shows nothing and has no context.
  EXPECT_EQ(ws::windowDC(make(ws::HWND_MESSAGE, 0)), nullptr);
  EXPECT_EQ(ws::windowDC(0), nullptr);

  auto picture = ws::createBitmap(16, 8, 32);
  ASSERT_EQ(picture->bpp(), 32);
  paint(*picture);
  ASSERT_TRUE(ws::bitBlt(wdc, 0, 0, 16, 8, picture->dc(), 0, 0));

  // Back from the window into a 24-bit bitmap, moved by (2, 1) and
  // clipped at its edges.
  auto back = ws::createBitmap(10, 6, 24);
  ASSERT_TRUE(ws::bitBlt(back->dc(), 0, 0, 10, 6, wdc, 2, 1));
  EXPECT_EQ(colours(*back, 0, 0), colours(*picture, 2, 1));
  EXPECT_EQ(colours(*back, 9, 5), colours(*picture, 11, 6));
  EXPECT_EQ(colours(*back, 3, 4), colours(*picture, 5, 5));

  // Memory to memory, with the destination offset.
  auto copy = ws::createBitmap(4, 4, 32);
  ASSERT_TRUE(ws::bitBlt(copy->dc(), 1, 2, 10, 10, back->dc(), 0, 0));
  EXPECT_EQ(colours(*copy, 1, 2), colours(*picture, 2, 1));
  EXPECT_EQ(colours(*copy, 0, 0), (std::vector<std::uint8_t>{0, 0, 0}));

  // A destroyed window's context copies nothing either way.
  ws::destroyWindow(h);
  EXPECT_FALSE(ws::bitBlt(wdc, 0, 0, 16, 8, picture->dc(), 0, 0));
  EXPECT_FALSE(ws::bitBlt(picture->dc(), 0, 0, 16, 8, wdc, 0, 0));
  EXPECT_FALSE(ws::bitBlt(nullptr, 0, 0, 1, 1, picture->dc(), 0, 0));
}

}  // namespace
