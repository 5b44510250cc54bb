// The null window system: windows, queue and timers in memory, driven by a
// virtual clock.
#include "platform/null/null.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/common/deadline.h"
#include "platform/common/workers.h"
#include "platform/random.h"
#include "platform/services.h"

namespace nullplat {

namespace {
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// How long the loop waits (really) for a busy worker before it lets time
// move anyway: only a worker that hangs ever reaches it.
constexpr std::chrono::milliseconds kWorkerPatience{20000};

// Gives no memory of its own; bitBlt knows this context by its address and uses the desktop bitmap
// instead.
class DesktopDC : public ws::DC {
 public:
  bool memory(ws::PixelSurface&) const override { return false; }
};

// Busy workers and posts, for the clock: a worker that is busy will post
// or park soon, and its work takes no virtual time. Every post and every
// change of the busy count moves the counter on.
class WorkerActivity : public plat::detail::WorkerWatch {
 public:
  void workerBusy() override { change(+1); }
  void workerIdle() override { change(-1); }
  void note() { change(0); }
  int busy() {
    std::lock_guard lock(mutex_);
    return busy_;
  }
  std::uint64_t counter() {
    std::lock_guard lock(mutex_);
    return counter_;
  }
  // Waits until the counter differs from `seen` or the timeout passes;
  // true when it moved.
  bool waitChange(std::uint64_t seen, std::chrono::milliseconds timeout) {
    // The counter is compared, not just the notification awaited, so a change made before the wait
    // is not lost: with `seen` 7 and the counter already at 8 this returns at once.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counter_ != seen; });
  }

 private:
  // A step of 0 leaves the busy count alone but still moves the counter, which is how a post wakes
  // waitChange.
  void change(int by) {
    std::lock_guard lock(mutex_);
    busy_ += by;
    ++counter_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int busy_ = 0;
  std::uint64_t counter_ = 0;
};

WorkerActivity& activity() {
  static auto* a = new WorkerActivity;  // outlives every thread
  return *a;
}

// Watching from the start of the process on, before any worker can start,
// so that the count never misses a worker.
[[maybe_unused]] const bool g_watching = [] {
  plat::detail::watchWorkers(&activity());
  return true;
}();
}  // namespace

struct NullWindowSystem::Impl {
  struct Event {
    std::uint64_t time;
    // Settles which of two things due at the same time goes first; wait also compares it with the
    // timer's.
    std::uint64_t seq;
    std::function<void()> fn;
  };

  ws::Point screen;
  ws::Rect virtualScreen;
  std::vector<ws::Monitor> monitors;  // empty: the virtual screen is one
  std::atomic<std::uint64_t> now{0};
  // The virtual time beyond which wait does not go; it answers Quit instead.
  std::uint64_t limit = kNoLimit;
  bool stalled = false;
  std::uint64_t activitySeen = 0;  // the activity counter as a round began

  ws::HWND nextHandle = 0x1000;
  DesktopDC desktopDC;
  std::unique_ptr<ws::Bitmap> desktop;
  std::vector<Event> events;

  ws::Point cursor;
  int showCount = 0;
  bool cursorNone = false;
  ws::HWND foreground = 0;
  std::vector<std::string> boxes;
  int blits = 0;
  bool saverLock = false;
};

namespace {
// The bitmap is made at first use, in the window's size at that moment. resizeWindow drops it, so
// a surface should be fetched anew after a resize.
ws::Bitmap& pixelsOf(WindowInfo& w) {
  if (!w.pixels) {
    w.pixels = makeMemoryBitmap(std::max(0, w.rect.width()), std::max(0, w.rect.height()), 32);
  }
  return *w.pixels;
}
}  // namespace

NullWindowSystem::NullWindowSystem(std::int32_t screenW, std::int32_t screenH)
    : d_(std::make_unique<Impl>()) {
  d_->screen = {screenW, screenH};
  d_->virtualScreen = {0, 0, screenW, screenH};
  d_->desktop = makeMemoryBitmap(screenW, screenH, 32);
}

NullWindowSystem::~NullWindowSystem() = default;

// ------------------------------------------------------------ test controls
std::uint64_t NullWindowSystem::now() const { return d_->now.load(); }

void NullWindowSystem::setTimeLimit(std::uint64_t t) { d_->limit = t; }

// Runs the message loop with `t` as the limit, then puts the former limit back. The loop ends both
// at the limit and at a quit message, so the count of quits taken tells them apart: true means
// that no quit came.
bool NullWindowSystem::runUntil(std::uint64_t t) {
  const std::uint64_t saved = d_->limit;
  const int quits = quitsTaken();
  d_->limit = t;
  ws::Msg msg;
  while (getMessage(msg)) {
    translateMessage(msg);
    dispatchMessage(msg);
  }
  d_->limit = saved;
  return quitsTaken() == quits;
}

bool NullWindowSystem::stalled() const { return d_->stalled; }

// A time already past is moved up to now: at 500, an event asked for 200 is due at 500. It runs
// from wait, not from here.
void NullWindowSystem::schedule(std::uint64_t t, std::function<void()> fn) {
  d_->events.push_back({std::max(t, now()), nextSequence(), std::move(fn)});
}

// Moves the clock without running what falls due meanwhile; the next waits catch up on that.
void NullWindowSystem::elapse(std::uint64_t ms) { d_->now += ms; }

void NullWindowSystem::setCursor(ws::Point p) { d_->cursor = p; }
void NullWindowSystem::resizeWindow(ws::HWND hwnd, std::int32_t w, std::int32_t h) {
  auto* win = static_cast<WindowInfo*>(find(hwnd));
  if (win == nullptr) return;
  win->rect.right = win->rect.left + std::max(0, w);
  win->rect.bottom = win->rect.top + std::max(0, h);
  // The old pixels have the wrong size; pixelsOf makes new ones when they are next needed.
  win->pixels.reset();
  // Width in the low half, height in the high half: 640x480 gives 0x01E00280. Going through 16
  // bits keeps a negative width from spilling into the height.
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(w));
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(h));
  postMessage(hwnd, ws::WM_SIZE, 0, static_cast<ws::LPARAM>(lo | (hi << 16)));
}

bool NullWindowSystem::setWindowSize(ws::HWND hwnd, std::int32_t w, std::int32_t h) {
  if (find(hwnd) == nullptr) return false;
  resizeWindow(hwnd, w, h);
  return true;
}

// The desktop's picture is replaced by a new bitmap, so whatever a test drew on it must be drawn
// again. screenSize is not affected.
void NullWindowSystem::setVirtualScreen(ws::Rect r) {
  d_->virtualScreen = r;
  d_->desktop = makeMemoryBitmap(std::max(0, r.width()), std::max(0, r.height()), 32);
}
ws::Bitmap& NullWindowSystem::desktop() { return *d_->desktop; }

void NullWindowSystem::setMonitors(std::vector<ws::Monitor> monitors) {
  d_->monitors = std::move(monitors);
  // The virtual screen becomes the smallest rectangle around the monitors: one from x 0 to 1024
  // and one from -800 to 0 give -800 to 1024, 1824 wide. An empty list leaves it as it was.
  if (!d_->monitors.empty()) {
    ws::Rect all = d_->monitors.front().rect;
    for (const ws::Monitor& m : d_->monitors) {
      all.left = std::min(all.left, m.rect.left);
      all.top = std::min(all.top, m.rect.top);
      all.right = std::max(all.right, m.rect.right);
      all.bottom = std::max(all.bottom, m.rect.bottom);
    }
    // A new bitmap is made only for a new size. When just the position changes, the desktop keeps
    // its pixels and the line below moves the origin.
    if (all.width() != d_->virtualScreen.width() || all.height() != d_->virtualScreen.height())
      setVirtualScreen(all);
    d_->virtualScreen = all;
  }
  // Top-level windows are told by message; children and message-only windows have a parent value
  // other than 0 and are passed over.
  for (ws::HWND h : windowsInOrder()) {
    const auto* w = static_cast<const WindowInfo*>(find(h));
    if (w != nullptr && w->parent == 0 && !w->destroying)
      postMessage(h, ws::WM_DISPLAYCHANGE, 32, 0);
  }
}

ws::PixelSurface NullWindowSystem::windowSurface(ws::HWND hwnd) {
  auto* w = static_cast<WindowInfo*>(find(hwnd));
  if (w == nullptr) return {};
  return pixelsOf(*w).surface();
}

const WindowInfo* NullWindowSystem::window(ws::HWND hwnd) const {
  return static_cast<const WindowInfo*>(find(hwnd));
}

std::vector<ws::HWND> NullWindowSystem::windows() const { return windowsInOrder(); }

// The title must match exactly. Unlike findWindow, this also finds child and message-only windows.
ws::HWND NullWindowSystem::windowByTitle(const std::string& title) const {
  for (ws::HWND h : windowsInOrder()) {
    if (find(h)->title == title) return h;
  }
  return 0;
}

const std::vector<std::string>& NullWindowSystem::messageBoxes() const { return d_->boxes; }
// The count starts at 0, so one showCursor(false) hides the cursor and two need two
// showCursor(true) to undo. setCursorNone hides it whatever the count.
bool NullWindowSystem::cursorHidden() const { return d_->showCount < 0 || d_->cursorNone; }
int NullWindowSystem::blitCount() const { return d_->blits; }

// ------------------------------------------------------------ the core's side
std::unique_ptr<ws::core::Window> NullWindowSystem::newWindow(const ws::core::CreateArgs& args) {
  auto win = std::make_unique<WindowInfo>(args);
  win->hwnd = d_->nextHandle;
  // Handles go up in steps of 4 and are not reused: 0x1000, 0x1004, 0x1008.
  d_->nextHandle += 4;
  // A negative size becomes 0, so right and bottom never lie before left and top.
  win->rect = {args.x, args.y, args.x + std::max(0, args.w), args.y + std::max(0, args.h)};
  win->topMost = (args.exStyle & ws::WS_EX_TOPMOST) != 0;
  return win;
}

void NullWindowSystem::releaseWindow(ws::core::Window& w) {
  // Otherwise foregroundWindow would go on naming a window that is gone.
  if (d_->foreground == w.hwnd) d_->foreground = 0;
}

void NullWindowSystem::pump() {
  d_->stalled = false;
  // Noted before the round's work, so that a post made during the round already counts as a change
  // when wait looks for one while a worker is busy.
  d_->activitySeen = activity().counter();
}

void NullWindowSystem::posted() { activity().note(); }

NullWindowSystem::Wake NullWindowSystem::wait(const ws::core::Deadline* next) {
  // Decides how the loop goes on once it has nothing to do: busy workers first, then the earliest
  // event or timer, for which the clock jumps ahead. Without either, or with the next one past the
  // limit, the answer is Quit.
  Impl& d = *d_;
  // A worker that is busy will post or park soon; its work takes no
  // virtual time.
  if (activity().busy() > 0 && activity().waitChange(d.activitySeen, kWorkerPatience)) {
    return Wake::Again;
  }

  // The next thing due: a scheduled event or the timer, earliest first,
  // ties in the order they were set.
  auto ev = std::min_element(d.events.begin(), d.events.end(), [](const auto& a, const auto& b) {
    return a.time != b.time ? a.time < b.time : a.seq < b.seq;
  });
  const bool haveEv = ev != d.events.end();
  const bool haveTm = next != nullptr;
  bool takeEvent = false;
  // Equal times fall back on the sequence: an event and a timer both due at 300, numbered 5 and 9,
  // run event first.
  if (haveEv && haveTm) {
    takeEvent = ev->time != next->due ? ev->time < next->due : ev->seq < next->seq;
  } else {
    takeEvent = haveEv;
  }
  const std::uint64_t when = takeEvent ? ev->time : haveTm ? next->due : kNoLimit;
  // What is due exactly at the limit still runs. With the clock at 100, the limit at 500 and the
  // next event at 800, the clock stops at 500 and the event stays for a later run.
  if ((!haveEv && !haveTm) || when > d.limit) {
    if (d.limit != kNoLimit && d.now < d.limit) d.now = d.limit;
    // Stalled means that nothing at all was due, as opposed to a run cut off by its limit.
    d.stalled = !haveEv && !haveTm;
    return Wake::Quit;
  }
  // After elapse something may be overdue; it then runs at the present time, as the clock must not
  // go back.
  if (when > d.now) d.now = when;
  if (!takeEvent) return Wake::Timer;
  // Taken out of the list before it is called: the function may call schedule, whose push_back can
  // move the vector's elements and leave `ev` dangling, and it must not be found due again.
  auto fn = std::move(ev->fn);
  d.events.erase(ev);
  fn();
  return Wake::Again;
}

// ------------------------------------------------------------ windows
ws::HWND NullWindowSystem::findWindow(const std::string& cls, const std::string& title) {
  // The class is compared without regard to ASCII case, the title exactly; an empty one matches
  // anything. The first match in window order wins.
  const std::string c = plat::asciiLower(cls);
  for (ws::HWND h : windowsInOrder()) {
    const ws::core::Window& info = *find(h);
    if (info.parent == ws::HWND_MESSAGE || (info.style & ws::WS_CHILD) != 0) continue;
    if (!c.empty() && plat::asciiLower(info.cls) != c) continue;
    if (!title.empty() && info.title != title) continue;
    return h;
  }
  return 0;
}

bool NullWindowSystem::getClientRect(ws::HWND hwnd, ws::Rect& out) {
  const WindowInfo* w = window(hwnd);
  if (w == nullptr) return false;
  // These windows have no frame, so the client area is the whole rectangle, moved to 0,0.
  out = {0, 0, std::max(0, w->rect.width()), std::max(0, w->rect.height())};
  return true;
}

ws::Point NullWindowSystem::screenSize() { return d_->screen; }
ws::Rect NullWindowSystem::virtualScreen() { return d_->virtualScreen; }
std::vector<ws::Monitor> NullWindowSystem::monitors() {
  // Without a list set by setMonitors the base class answers.
  if (d_->monitors.empty()) return WindowSystem::monitors();
  return d_->monitors;
}

// ------------------------------------------------------------ cursor, windows
ws::Point NullWindowSystem::cursorPos() { return d_->cursor; }
void NullWindowSystem::setCursorNone() { d_->cursorNone = true; }
void NullWindowSystem::showCursor(bool show) { d_->showCount += show ? 1 : -1; }
ws::HWND NullWindowSystem::foregroundWindow() { return d_->foreground; }

void NullWindowSystem::setForegroundWindow(ws::HWND hwnd) {
  if (isWindow(hwnd)) d_->foreground = hwnd;
}

void NullWindowSystem::setTopMost(ws::HWND hwnd, bool topMost) {
  if (auto* w = static_cast<WindowInfo*>(find(hwnd))) w->topMost = topMost;
}

bool NullWindowSystem::acquireSaverLock() {
  // The public flag lets a test play another process holding the lock. Asking again while we hold
  // it succeeds too.
  if (saverLockHeldElsewhere) return false;
  d_->saverLock = true;
  return true;
}

bool NullWindowSystem::saverLockHeld() const { return d_->saverLock; }

// ------------------------------------------------------------ drawing
ws::HDC NullWindowSystem::desktopDC() { return desktopCopyable ? &d_->desktopDC : nullptr; }

std::string NullWindowSystem::desktopCopyRefusal() const {
  return desktopCopyable ? std::string() : std::string("this window system copies no screen");
}

// Finds the memory behind both contexts, turns the coordinates into pixel positions and copies.
// False when either context has no memory, such as one whose window is gone.
bool NullWindowSystem::bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w,
                              std::int32_t h, ws::HDC src, std::int32_t sx, std::int32_t sy) {
  // The memory behind a context of any kind; `window` tells whether it is
  // a window's, `origin` where its pixel (0, 0) lies in the context's
  // coordinates.
  const auto surfaceOf = [this](ws::HDC dc, ws::PixelSurface& out, bool& window,
                                ws::Point& origin) {
    window = false;
    origin = {};
    if (dc == nullptr) return false;
    if (isWindowDC(dc)) {
      auto* win = static_cast<WindowInfo*>(windowOf(dc));
      if (win == nullptr) return false;
      window = true;
      out = pixelsOf(*win).surface();
      return true;
    }
    if (dc == &d_->desktopDC) {
      out = d_->desktop->surface();
      // The bitmap starts at the virtual screen's corner, which may be negative: with left at
      // -800, desktop x -800 is pixel column 0.
      origin = {d_->virtualScreen.left, d_->virtualScreen.top};
      return true;
    }
    return dc->memory(out);
  };
  ws::PixelSurface to, from;
  bool toWindow = false, fromWindow = false;
  ws::Point toOrigin, fromOrigin;
  if (!surfaceOf(dst, to, toWindow, toOrigin) || !surfaceOf(src, from, fromWindow, fromOrigin))
    return false;
  // In 64 bits: the caller's numbers may be anything; clipping sorts out
  // what lies outside.
  const auto shift = [](std::int32_t v, std::int32_t origin) {
    // The result is held at the 32-bit ends instead of wrapping: the smallest value less an origin
    // of 100 stays the smallest, still far outside.
    const std::int64_t s = static_cast<std::int64_t>(v) - origin;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  ws::copyPixels(to, shift(x, toOrigin.x), shift(y, toOrigin.y), w, h, from,
                 shift(sx, fromOrigin.x), shift(sy, fromOrigin.y));
  if (toWindow) ++d_->blits;
  return true;
}

// ------------------------------------------------------------ system
void NullWindowSystem::messageBox(const std::string& text, const std::string&) {
  // Returns at once, so no test waits for a click; the caption is not kept.
  d_->boxes.push_back(text);
}

// The virtual clock, so times measured by the program follow runUntil and elapse, not real time.
std::uint64_t NullWindowSystem::tickCount() { return now(); }

// ------------------------------------------------------------ sound
RecordingSound::RecordingSound(NullWindowSystem& ws, bool available)
    : ws_(ws), available_(available) {}

int RecordingSound::addClip(const plat::WaveClip& clip) {
  clips.push_back(clip);
  // The index is the clip's number for play; clips are not removed here, so it stays valid.
  return static_cast<int>(clips.size()) - 1;
}

void RecordingSound::play(int clip) {
  if (!available_ || clip < 0 || static_cast<std::size_t>(clip) >= clips.size()) return;
  // A paused device resumes before the clip is noted, both with the same time.
  if (paused) {
    paused = false;
    resumes.push_back(ws_.now());
  }
  played.push_back({ws_.now(), clip});
}

bool RecordingSound::pauseWhenIdle() {
  if (!available_ || paused) return true;
  // The whole list is looked through, as an early long clip can outlast a later short one. Lengths
  // round up: 1.5004 s counts as 1501 ms, so a clip played at 1000 is over at 2501.
  for (const auto& s : played) {
    const auto& c = clips[static_cast<std::size_t>(s.clip)];
    const auto ms = static_cast<std::uint64_t>(std::ceil(c.seconds() * 1000.0));
    if (s.time + ms > ws_.now()) return false;
  }
  paused = true;
  pauses.push_back(ws_.now());
  return true;
}

// ------------------------------------------------------------ fixture
NullPlatform::NullPlatform(std::int32_t screenW, std::int32_t screenH)
    : ws(screenW, screenH), store(std::make_shared<MemoryStoreData>()) {
  // From here on the program's window calls reach this fixture's own `ws`, so one fixture should
  // be alive at a time.
  ws::install(&ws);
  plat::resetComponents();
  plat::Application::instance().initialize();
  auto& s = plat::services();
  // Both kinds of store share the one data block, and the captured shared_ptr keeps it alive, so
  // what one opening saves the next one finds.
  s.openStore = [data = store] { return makeMemoryStore(data); };
  s.openStateStore = [data = store] { return makeMemoryStore(data); };
  s.openSound = [this] {
    auto device = std::make_unique<RecordingSound>(ws);
    // A bare pointer for the test to look through; the device belongs to whoever opened it, and a
    // later opening replaces the pointer.
    sound = device.get();
    return device;
  };
  s.lowerThreadPriority = [] {};
}

NullPlatform::~NullPlatform() {
  // The sound opener holds `this`, so the services must be emptied before the fixture goes, and
  // the installed pointer to `ws` is taken back for the same reason.
  plat::services() = plat::Services{};
  plat::resetComponents();
  ws::install(nullptr);
  // The seed is global; setting it here keeps one test's draws from carrying over into the next.
  plat::randSeed(0);
}

}  // namespace nullplat
