// The window-system core: the Win32 model that every backend other than
// Win32 itself shares, written once.
//
// The core owns the class table, the window records with their parent and
// child links, the rules of creation and destruction, the posted message
// queue and quit, peeking with filters, window timers, the default window
// procedure, window device contexts and memory bitmaps. A backend derives
// from WindowCore and supplies what is native: its own window records (the
// native window behind each), the translation of native events into posted
// messages, the wait for something to happen, the clock (tickCount), and
// the pixels (bitBlt, desktopDC). The ws::WindowSystem methods the core
// does not implement (cursor, focus, screen size, ...) stay the backend's.
//
// The rules, as Win32 has them:
// - createWindow: an unregistered class (names compare without regard to
//   case), a parent that names no window, or WS_CHILD without a parent
//   give 0. WM_CREATE reaches the procedure before createWindow returns;
//   -1 from it destroys the window again (WM_DESTROY included) and gives 0.
// - destroyWindow: WM_DESTROY goes to the window first, then to each of its
//   children (in the order they were made, each before its own children);
//   while a window hears of it, its children still exist. Then the
//   backend releases the native windows, children first, and the records,
//   timers and the right to post to them go. Destroying a window that is
//   being destroyed already gives false.
// - postMessage (any thread) to window 0 (a thread message) or to a live
//   window; false for any other handle. getMessage takes posted messages in
//   order, then WM_QUIT once the queue is empty after postQuitMessage, then
//   due timers (earliest deadline first, ties in the order the timers were
//   first set). peekMessage sees posted messages and due timers; window 0
//   and a range of 0..0 match everything. waitMessage returns for a post
//   (quit included) made after the last getMessage or peekMessage.
// - setTimer: only windows of the core; intervals below 10 ms become 10;
//   setting an existing (window, id) again restarts it. Deadlines are whole
//   intervals from the (re)start, late ones skipped (platform/common/
//   deadline.h). killTimer also removes that timer's WM_TIMER messages
//   still in the queue.
// - defWindowProc: WM_CLOSE destroys the window; WM_SYSCOMMAND SC_CLOSE
//   sends WM_CLOSE to the window's procedure. Everything else: 0.
// - windowDC: one context per window for the window's life, kept (inert)
//   after it; message-only windows (parent HWND_MESSAGE) have none.
//   createBitmap makes plain memory bitmaps.
//
// Threads: everything runs on the main thread except postMessage and
// postQuitMessage, which any thread may call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ws.h"

namespace ws::core {

// Milliseconds of the monotonic clock: the tickCount of backends that run in
// real time.
std::uint64_t steadyMilliseconds();

// What createWindow was asked for, the class resolved.
struct CreateArgs {
  std::uint32_t exStyle = 0;
  const WndClass* cls = nullptr;
  std::string title;
  std::uint32_t style = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  HWND parent = 0;
};

// The core's record of a window. A backend derives its own record from it
// to keep what is native.
struct Window {
  explicit Window(const CreateArgs& a)
      : cls(a.cls->name),
        title(a.title),
        style(a.style),
        exStyle(a.exStyle),
        parent(a.parent),
        proc(a.cls->proc) {}
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND hwnd = 0;  // given by the backend
  std::string cls;
  std::string title;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  HWND parent = 0;  // 0, HWND_MESSAGE, one of ours or a foreign window
  WNDPROC proc = nullptr;
  void* data = nullptr;     // setWindowData's
  bool destroying = false;  // WM_DESTROY is under way
};

// The context of a window of the core; bitBlt finds the window by it.
class WindowDC : public DC {
 public:
  explicit WindowDC(HWND hwnd) : hwnd(hwnd) {}
  bool memory(PixelSurface&) const override { return false; }
  const HWND hwnd;
};

// The timer getMessage would serve next, given to the backend's wait.
struct Deadline {
  std::uint64_t due = 0;  // tickCount() time
  std::uint64_t seq = 0;  // order among things due at the same time
};

class WindowCore : public WindowSystem {
 public:
  WindowCore();
  ~WindowCore() override;

  // ---- ws::WindowSystem, by the rules above
  bool registerClass(const WndClass& cls) override;
  HWND createWindow(std::uint32_t exStyle, const std::string& cls, const std::string& title,
                    std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t w,
                    std::int32_t h, HWND parent, void* param) override;
  void setWindowData(HWND hwnd, void* data) override;
  void* windowData(HWND hwnd) override;
  bool destroyWindow(HWND hwnd) override;
  // The core's windows. A backend that can name other programs' windows
  // adds them (the parent check of createWindow asks this).
  bool isWindow(HWND hwnd) override;
  bool postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void postQuitMessage(int exitCode) override;
  bool getMessage(Msg& out) override;
  bool peekMessage(Msg& out, HWND hwnd, UINT first, UINT last, bool remove) override;
  bool waitMessage(UINT timeoutMs) override;
  void translateMessage(const Msg& msg) override;
  LRESULT dispatchMessage(const Msg& msg) override;
  LRESULT defWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  bool setTimer(HWND hwnd, std::uintptr_t id, UINT intervalMs) override;
  bool killTimer(HWND hwnd, std::uintptr_t id) override;
  HDC windowDC(HWND hwnd) override;
  std::unique_ptr<Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) override;

  // ---- for checks
  // Pending window timers: interval per (window, id).
  std::map<std::pair<HWND, std::uintptr_t>, std::uint32_t> timers() const;
  // WM_QUIT messages getMessage has returned.
  int quitsTaken() const { return quitsTaken_; }
  // Waits (really, up to ms) until something is posted; for tests whose
  // worker threads hand work to the loop.
  bool waitForPost(std::uint32_t ms);

  static constexpr UINT kMinTimerInterval = 10;

 protected:
  // ================= what a backend supplies =================
  // A record for a new window (derived from Window, built from `args`)
  // with its handle set and its native window made; null when the window
  // cannot be made. Handles are the backend's choice: non-zero, never
  // HWND_MESSAGE, never one in use.
  virtual std::unique_ptr<Window> newWindow(const CreateArgs& args) = 0;
  // WM_CREATE accepted the window: show it if it was made visible.
  virtual void windowCreated(Window&) {}
  // WM_DESTROY has been sent to the window and its children: release its
  // native resources. Children come before their parent. The record goes
  // right after.
  virtual void releaseWindow(Window&) {}
  // The start of every round of getMessage, before the queue is looked at:
  // translate what the native side has ready into posted messages.
  virtual void pump() {}
  enum class Wake {
    Timer,  // `next` is due now: the core serves it
    Again,  // something may have been posted: look again
    Quit,   // end getMessage with WM_QUIT (0) now; counts as no quit
  };
  // Nothing is posted: wait until `next` (null: no timer) is due or
  // something may have arrived. Timer may be answered only when nothing
  // ran meanwhile that could have changed the timers.
  virtual Wake wait(const Deadline* next) = 0;
  // Something was posted (on any thread, after the queue's lock is given
  // back): a backend whose wait sleeps wakes it.
  virtual void posted() {}

  // ================= what the core offers a backend =================
  Window* find(HWND hwnd) const;
  // Whether a context is a window's (of the core), live or not.
  static bool isWindowDC(HDC dc) { return dynamic_cast<const WindowDC*>(dc) != nullptr; }
  // The live window of one of the core's contexts; null for any other
  // context and for a window that is gone.
  Window* windowOf(HDC dc) const;
  // Live windows in the order they were made.
  const std::vector<HWND>& windowsInOrder() const { return order_; }
  // A number from the sequence that orders timers among themselves; a
  // backend with events of its own orders them by it too.
  std::uint64_t nextSequence() { return seq_++; }

 private:
  struct Timer {
    std::uint32_t interval = 0;
    std::uint64_t start = 0;
    std::uint64_t due = 0;
    std::uint64_t seq = 0;
  };
  using TimerKey = std::pair<HWND, std::uintptr_t>;
  void collect(HWND hwnd, std::vector<HWND>& out) const;
  std::map<TimerKey, Timer>::iterator nextTimer();
  void fired(Timer& t);

  std::map<std::string, WndClass> classes_;  // lower-case name
  std::map<HWND, std::unique_ptr<Window>> windows_;
  std::vector<HWND> order_;
  std::map<HWND, std::unique_ptr<WindowDC>> dcs_;      // of live windows
  std::vector<std::unique_ptr<WindowDC>> retiredDCs_;  // kept for the core's life
  std::map<TimerKey, Timer> timers_;
  std::uint64_t seq_ = 0;
  int quitsTaken_ = 0;

  // Shared with other threads.
  std::mutex queueMutex_;
  std::condition_variable postedCv_;
  std::deque<Msg> queue_;
  std::set<HWND> live_;
  bool quitPending_ = false;
  // Something was posted since the last getMessage or peekMessage.
  bool newPost_ = false;
  int quitCode_ = 0;
};

// A bitmap in plain memory (rows aligned to 4 bytes, top-down, or bottom-up
// when asked) for any backend whose bitmaps are plain memory.
std::unique_ptr<Bitmap> makeMemoryBitmap(std::int32_t w, std::int32_t h, int bpp,
                                         bool bottomUp = false);

}  // namespace ws::core
