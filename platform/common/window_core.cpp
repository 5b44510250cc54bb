// The window-system core: classes, windows, queue, timers, contexts.
#include "platform/common/window_core.h"

#include <algorithm>
#include <chrono>

#include "platform/ascii.h"
#include "platform/common/deadline.h"

namespace ws::core {

// Keeps a table of windows on the main thread and turns three sources, posted messages, a quit
// flag and timers, into one stream of messages for the loop. createWindow builds a record from a
// registered class, and getMessage or peekMessage yields messages that dispatchMessage hands to
// the record's procedure. destroyWindow undoes everything filed under a handle. Only the queue,
// the quit state and the set of live handles are shared between threads, guarded by queueMutex_.
// Procedures and backend hooks can call back in, so they run without that lock, and records are
// looked up again after a procedure returns.
std::uint64_t steadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

namespace {
bool matches(const Msg& m, HWND hwnd, UINT first, UINT last) {
  if (hwnd != 0 && m.hwnd != hwnd) return false;
  return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}
}  // namespace

WindowCore::WindowCore() = default;
WindowCore::~WindowCore() = default;

// ------------------------------------------------------------ windows
bool WindowCore::registerClass(const WndClass& cls) {
  if (cls.name.empty() || cls.proc == nullptr) return false;
  // Registering a name again replaces the entry. Existing windows keep their old procedure,
  // because each record copied it when it was made.
  classes_[plat::asciiLower(cls.name)] = cls;
  return true;
}

HWND WindowCore::createWindow(std::uint32_t exStyle, const std::string& cls,
                              const std::string& title, std::uint32_t style, std::int32_t x,
                              std::int32_t y, std::int32_t w, std::int32_t h, HWND parent,
                              void* param) {
  auto c = classes_.find(plat::asciiLower(cls));
  if (c == classes_.end()) return 0;
  if (parent != 0 && parent != HWND_MESSAGE && !isWindow(parent)) return 0;
  if ((style & WS_CHILD) != 0 && parent == 0) return 0;

  CreateArgs args;
  args.exStyle = exStyle;
  args.cls = &c->second;
  args.title = title;
  args.style = style;
  args.x = x;
  args.y = y;
  args.w = w;
  args.h = h;
  args.parent = parent;
  std::unique_ptr<Window> record = newWindow(args);
  if (!record) return 0;
  const HWND hwnd = record->hwnd;
  // Copied out because the WM_CREATE handler may destroy the window and free its record before
  // returning.
  const WNDPROC proc = record->proc;
  windows_[hwnd] = std::move(record);
  order_.push_back(hwnd);
  {
    std::lock_guard lock(queueMutex_);
    // live_ repeats the handles of windows_ for postMessage, which may run on another thread and
    // so cannot read windows_. It is filled before WM_CREATE so that the handler can already post
    // to its own window.
    live_.insert(hwnd);
  }

  if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    destroyWindow(hwnd);
    return 0;
  }
  Window* created = find(hwnd);
  if (created == nullptr || created->destroying) return 0;  // gone while being made
  windowCreated(*created);
  return hwnd;
}

// Depth first, parent before children, siblings in creation order. If A has children B and C, and
// B has child D, the result is A, B, D, C; destroyWindow releases in reverse: C, D, B, A.
void WindowCore::collect(HWND hwnd, std::vector<HWND>& out) const {
  out.push_back(hwnd);
  for (HWND h : order_) {
    if (windows_.at(h)->parent == hwnd) collect(h, out);
  }
}

bool WindowCore::destroyWindow(HWND hwnd) {
  Window* w = find(hwnd);
  if (w == nullptr || w->destroying) return false;
  // The window and everything below it, each before its own children.
  std::vector<HWND> tree;
  // Taken as a copy before any procedure runs, since handlers can change order_ and windows_.
  collect(hwnd, tree);
  for (HWND h : tree) {
    // A procedure may have destroyed some of them meanwhile.
    Window* r = find(h);
    if (r == nullptr || r->destroying) continue;
    // Set before the call, so a handler that destroys its own window again gets false instead of
    // recursing.
    r->destroying = true;
    r->proc(h, WM_DESTROY, 0, 0);
  }
  // Children go before their parent: a native child dies with its parent.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    const HWND h = *it;
    Window* r = find(h);
    // A nested destroyWindow may already have removed the record; one without the mark got no
    // WM_DESTROY here and is left alone.
    if (r == nullptr || !r->destroying) continue;
    std::erase_if(timers_, [h](const auto& t) { return t.first.first == h; });
    releaseWindow(*r);
    // Whoever still holds the context gets a quiet no-op from it, also when
    // the handle comes back for another window.
    if (auto dc = dcs_.find(h); dc != dcs_.end()) {
      retiredDCs_.push_back(std::move(dc->second));
      dcs_.erase(dc);
    }
    {
      std::lock_guard lock(queueMutex_);
      live_.erase(h);
    }
    std::erase(order_, h);
    // This frees the record, so it comes after releaseWindow, which still needs it.
    windows_.erase(h);
  }
  return true;
}

bool WindowCore::isWindow(HWND hwnd) { return find(hwnd) != nullptr; }

void WindowCore::setWindowData(HWND hwnd, void* data) {
  if (Window* w = find(hwnd)) w->data = data;
}

void* WindowCore::windowData(HWND hwnd) {
  const Window* w = find(hwnd);
  return w != nullptr ? w->data : nullptr;
}

Window* WindowCore::find(HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second.get();
}

// ------------------------------------------------------------ messages
bool WindowCore::postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(queueMutex_);
    // Checked under the same lock as the push, so the window cannot leave live_ between the two.
    if (hwnd != 0 && live_.count(hwnd) == 0) return false;
    queue_.push_back({hwnd, msg, wParam, lParam});
    newPost_ = true;
    postedCv_.notify_all();
  }
  posted();
  return true;
}

void WindowCore::postQuitMessage(int exitCode) {
  {
    std::lock_guard lock(queueMutex_);
    // Quit is a flag and not a queue entry, so messages posted after it still come out first. A
    // second call before it is taken only replaces the exit code.
    quitPending_ = true;
    quitCode_ = exitCode;
    newPost_ = true;
    postedCv_.notify_all();
  }
  posted();
}

bool WindowCore::waitForPost(std::uint32_t ms) {
  std::unique_lock lock(queueMutex_);
  // Tests the queue itself, not newPost_, so it returns at once if something is already waiting.
  // It takes nothing out.
  return postedCv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return !queue_.empty() || quitPending_; });
}

// Gives end() when there are no timers.
std::map<WindowCore::TimerKey, WindowCore::Timer>::iterator WindowCore::nextTimer() {
  return std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
    return a.second.due != b.second.due ? a.second.due < b.second.due : a.second.seq < b.second.seq;
  });
}

// Counts from the start and not from now, so late service does not shift later deadlines: start
// 100, interval 50, served at 230 gives 250.
void WindowCore::fired(Timer& t) { t.due = plat::nextDeadline(t.start, t.interval, tickCount()); }

// Each round tries posts, then quit, then timers. The lock covers only the queue check, because
// pump and wait may post, which takes the same lock.
bool WindowCore::getMessage(Msg& out) {
  for (;;) {
    pump();
    {
      std::lock_guard lock(queueMutex_);
      newPost_ = false;
      if (!queue_.empty()) {
        out = queue_.front();
        queue_.pop_front();
        return true;
      }
      if (quitPending_) {
        quitPending_ = false;
        ++quitsTaken_;
        out = {0, WM_QUIT, static_cast<WPARAM>(quitCode_), 0};
        return false;
      }
    }
    // This iterator is used again after wait. That relies on the backend answering Timer only if
    // the timers cannot have changed meanwhile; after Again it is looked up afresh.
    const auto next = nextTimer();
    Deadline deadline;
    if (next != timers_.end()) deadline = {next->second.due, next->second.seq};
    switch (wait(next != timers_.end() ? &deadline : nullptr)) {
      case Wake::Timer:
        out = {next->first.first, WM_TIMER, next->first.second, 0};
        fired(next->second);
        return true;
      case Wake::Again:
        break;
      case Wake::Quit:
        out = {0, WM_QUIT, 0, 0};
        return false;
    }
  }
}

bool WindowCore::peekMessage(Msg& out, HWND hwnd, UINT first, UINT last, bool remove) {
  {
    std::lock_guard lock(queueMutex_);
    // Cleared even when the filter matches nothing, so a following waitMessage waits for a newer
    // post.
    newPost_ = false;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!matches(*it, hwnd, first, last)) continue;
      out = *it;
      if (remove) queue_.erase(it);
      return true;
    }
  }
  // Timers already due count as waiting messages.
  const std::uint64_t now = tickCount();
  for (auto& [key, t] : timers_) {
    if (t.due > now) continue;
    const Msg m{key.first, WM_TIMER, key.second, 0};
    if (!matches(m, hwnd, first, last)) continue;
    out = m;
    // Without remove, the timer stays due and the next peek reports it again.
    if (remove) fired(t);
    return true;
  }
  return false;
}

bool WindowCore::waitMessage(UINT timeoutMs) {
  const std::uint64_t due = tickCount() + timeoutMs;
  for (;;) {
    // What the native side has ready (a signal's close request among it)
    // is posted first.
    pump();
    {
      std::lock_guard lock(queueMutex_);
      // The flag is left set, so repeated calls return true at once until getMessage or
      // peekMessage clears it.
      if (newPost_) return true;
    }
    // Tested after the pump, so a timeout of 0 still collects native events once without sleeping.
    if (tickCount() >= due) return false;
    // Only the time limit is passed on, so window timers do not end this wait. The fresh number
    // places it behind timers already set for the same moment.
    const Deadline deadline{due, nextSequence()};
    // Timer: the time is up; Quit: the backend ends the loop.
    if (wait(&deadline) != Wake::Again) return false;
  }
}

void WindowCore::translateMessage(const Msg&) {}

LRESULT WindowCore::dispatchMessage(const Msg& msg) {
  Window* w = find(msg.hwnd);
  // A message can outlive its window in the queue; if the handle names no window, it is dropped
  // with 0.
  if (w == nullptr) return 0;
  return w->proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

LRESULT WindowCore::defWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_CLOSE) {
    destroyWindow(hwnd);
  } else if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
    // Goes through the window's own procedure, which can thus refuse to close. The mask drops the
    // low four bits, so SC_CLOSE + 2 still counts as SC_CLOSE.
    if (Window* w = find(hwnd)) w->proc(hwnd, WM_CLOSE, 0, 0);
  }
  return 0;
}

// ------------------------------------------------------------ timers
bool WindowCore::setTimer(HWND hwnd, std::uintptr_t id, UINT intervalMs) {
  if (find(hwnd) == nullptr) return false;
  const UINT interval = std::max(intervalMs, kMinTimerInterval);
  const std::uint64_t now = tickCount();
  const TimerKey key{hwnd, id};
  auto it = timers_.find(key);
  // A restarted timer keeps its number, and with it its place among timers due at the same time.
  const std::uint64_t seq = it != timers_.end() ? it->second.seq : nextSequence();
  // Restarting at 1000 with interval 25 sets start to 1000 and due to 1025, whatever was left of
  // the old interval.
  timers_[key] = {interval, now, now + interval, seq};
  return true;
}

bool WindowCore::killTimer(HWND hwnd, std::uintptr_t id) {
  // For an unknown timer the queue is not touched.
  if (timers_.erase({hwnd, id}) == 0) return false;
  std::lock_guard lock(queueMutex_);
  std::erase_if(queue_, [&](const Msg& m) {
    return m.hwnd == hwnd && m.message == WM_TIMER && m.wParam == id;
  });
  return true;
}

std::map<std::pair<HWND, std::uintptr_t>, std::uint32_t> WindowCore::timers() const {
  std::map<std::pair<HWND, std::uintptr_t>, std::uint32_t> out;
  for (const auto& [key, t] : timers_) out[key] = t.interval;
  return out;
}

// ------------------------------------------------------------ drawing
HDC WindowCore::windowDC(HWND hwnd) {
  Window* w = find(hwnd);
  if (w == nullptr || w->parent == HWND_MESSAGE) return nullptr;
  // Made on first request; later calls return the same pointer.
  auto& dc = dcs_[hwnd];
  if (!dc) dc = std::make_unique<WindowDC>(hwnd);
  return dc.get();
}

Window* WindowCore::windowOf(HDC dc) const {
  const auto* wdc = dynamic_cast<const WindowDC*>(dc);
  if (wdc == nullptr) return nullptr;
  auto it = dcs_.find(wdc->hwnd);
  // Comparing pointers, not just handles, rejects an old context whose handle now belongs to a new
  // window. Retired contexts are never freed while the core lives, so a new one cannot get the
  // same address.
  if (it == dcs_.end() || it->second.get() != wdc) return nullptr;
  return find(wdc->hwnd);
}

std::unique_ptr<Bitmap> WindowCore::createBitmap(std::int32_t w, std::int32_t h, int bpp) {
  return makeMemoryBitmap(w, h, bpp);
}

}  // namespace ws::core
