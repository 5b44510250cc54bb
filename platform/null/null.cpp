// The null window system: windows, queue and timers in memory, driven by a
// virtual clock.
#include "platform/null/null.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

#include "platform/common/deadline.h"
#include "platform/common/workers.h"

namespace nullws {

namespace {
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// How long the loop waits (really) for a busy worker before it lets time
// move anyway: only a worker that hangs ever reaches it.
constexpr std::chrono::milliseconds kWorkerPatience{20000};
// SetTimer raises intervals below this to it.
constexpr ws::UINT kMinTimerInterval = 10;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Device contexts of windows and of the desktop: the backend's own, found
// again by bitBlt.
class WindowDC : public ws::DC {
 public:
  explicit WindowDC(ws::HWND hwnd) : hwnd(hwnd) {}
  bool memory(ws::PixelSurface&) const override { return false; }
  const ws::HWND hwnd;
};

class DesktopDC : public ws::DC {
 public:
  bool memory(ws::PixelSurface&) const override { return false; }
};
}  // namespace

struct NullWindowSystem::Impl {
  struct Window {
    WindowInfo info;
    ws::WNDPROC proc = nullptr;
    std::unique_ptr<ws::Bitmap> pixels;  // made on first use
    WindowDC* dc = nullptr;
    bool dying = false;
  };
  struct Event {
    std::uint64_t time;
    std::uint64_t seq;
    std::function<void()> fn;
  };
  struct TimerEntry {
    std::uint32_t interval;
    std::uint64_t start;  // when it was set
    std::uint64_t due;
    std::uint64_t seq;
    // Fired: the next deadline on its schedule.
    void fired(std::uint64_t now) { due = plat::nextDeadline(start, interval, now); }
  };

  ws::Point screen;
  ws::Rect virtualScreen;
  std::atomic<std::uint64_t> now{0};
  std::uint64_t limit = kNoLimit;
  bool stalled = false;
  bool quitSeen = false;
  int quits = 0;  // WM_QUIT messages returned
  std::uint64_t seq = 0;

  std::map<std::string, ws::WndClass> classes;  // lower-case name
  std::map<ws::HWND, Window> windows;
  std::vector<ws::HWND> order;  // creation order of live windows
  ws::HWND nextHandle = 0x1000;
  std::vector<std::unique_ptr<WindowDC>> dcs;  // live for the backend's life
  DesktopDC desktopDC;
  std::unique_ptr<ws::Bitmap> desktop;

  std::vector<Event> events;
  std::map<std::pair<ws::HWND, std::uintptr_t>, TimerEntry> timers;

  // Shared with other threads.
  mutable std::mutex queueMutex;
  std::condition_variable posted;
  std::deque<ws::Msg> queue;
  std::set<ws::HWND> live;
  bool quitPending = false;
  int quitCode = 0;

  ws::Point cursor;
  int showCount = 0;
  bool cursorNone = false;
  ws::HWND foreground = 0;
  std::uint32_t platformId = ws::VER_PLATFORM_WIN32_NT;
  std::vector<std::string> boxes;
  int blits = 0;
  bool saverLock = false;
  std::vector<std::string> libraryNames;  // handle = index + 1

  Window* find(ws::HWND hwnd) {
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : &it->second;
  }

  ws::Bitmap& pixelsOf(Window& w) {
    if (!w.pixels) {
      w.pixels =
          makeMemoryBitmap(std::max(0, w.info.rect.width()), std::max(0, w.info.rect.height()), 32);
    }
    return *w.pixels;
  }

  // The memory behind a context of any kind; `window` tells whether it is
  // a window's, `origin` where its pixel (0, 0) lies in the context's
  // coordinates.
  bool surfaceOf(ws::HDC dc, ws::PixelSurface& out, bool& window, ws::Point& origin) {
    window = false;
    origin = {};
    if (dc == nullptr) return false;
    if (auto* wdc = dynamic_cast<WindowDC*>(dc)) {
      Window* w = find(wdc->hwnd);
      if (w == nullptr) return false;
      window = true;
      out = pixelsOf(*w).surface();
      return true;
    }
    if (dc == &desktopDC) {
      out = desktop->surface();
      origin = {virtualScreen.left, virtualScreen.top};
      return true;
    }
    return dc->memory(out);
  }
};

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

bool NullWindowSystem::runUntil(std::uint64_t t) {
  const std::uint64_t saved = d_->limit;
  const int quits = d_->quits;
  d_->limit = t;
  ws::Msg msg;
  while (getMessage(msg)) {
    translateMessage(msg);
    dispatchMessage(msg);
  }
  d_->limit = saved;
  return d_->quits == quits;
}

bool NullWindowSystem::stalled() const { return d_->stalled; }
bool NullWindowSystem::quitSeen() const { return d_->quitSeen; }

void NullWindowSystem::schedule(std::uint64_t t, std::function<void()> fn) {
  d_->events.push_back({std::max(t, now()), d_->seq++, std::move(fn)});
}

void NullWindowSystem::elapse(std::uint64_t ms) { d_->now += ms; }

void NullWindowSystem::setCursor(ws::Point p) { d_->cursor = p; }
void NullWindowSystem::resizeWindow(ws::HWND hwnd, std::int32_t w, std::int32_t h) {
  Impl::Window* win = d_->find(hwnd);
  if (win == nullptr) return;
  win->info.rect.right = win->info.rect.left + std::max(0, w);
  win->info.rect.bottom = win->info.rect.top + std::max(0, h);
  win->pixels.reset();
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(w));
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(h));
  postMessage(hwnd, ws::WM_SIZE, 0, static_cast<ws::LPARAM>(lo | (hi << 16)));
}

void NullWindowSystem::setPlatformId(std::uint32_t id) { d_->platformId = id; }
void NullWindowSystem::setVirtualScreen(ws::Rect r) {
  d_->virtualScreen = r;
  d_->desktop = makeMemoryBitmap(std::max(0, r.width()), std::max(0, r.height()), 32);
}
ws::Bitmap& NullWindowSystem::desktop() { return *d_->desktop; }

ws::PixelSurface NullWindowSystem::windowSurface(ws::HWND hwnd) {
  Impl::Window* w = d_->find(hwnd);
  if (w == nullptr) return {};
  return d_->pixelsOf(*w).surface();
}

const WindowInfo* NullWindowSystem::window(ws::HWND hwnd) const {
  auto it = d_->windows.find(hwnd);
  return it == d_->windows.end() ? nullptr : &it->second.info;
}

std::vector<ws::HWND> NullWindowSystem::windows() const { return d_->order; }

ws::HWND NullWindowSystem::windowByTitle(const std::string& title) const {
  for (ws::HWND h : d_->order) {
    if (d_->windows.at(h).info.title == title) return h;
  }
  return 0;
}

const std::vector<std::string>& NullWindowSystem::messageBoxes() const { return d_->boxes; }
bool NullWindowSystem::cursorHidden() const { return d_->showCount < 0 || d_->cursorNone; }
int NullWindowSystem::blitCount() const { return d_->blits; }

std::map<std::pair<ws::HWND, std::uintptr_t>, std::uint32_t> NullWindowSystem::timers() const {
  std::map<std::pair<ws::HWND, std::uintptr_t>, std::uint32_t> out;
  for (const auto& [key, t] : d_->timers) out[key] = t.interval;
  return out;
}

bool NullWindowSystem::waitForPost(std::uint32_t ms) {
  std::unique_lock lock(d_->queueMutex);
  return d_->posted.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return !d_->queue.empty() || d_->quitPending; });
}

// ------------------------------------------------------------ windows
bool NullWindowSystem::registerClass(const ws::WndClass& cls) {
  if (cls.name.empty() || cls.proc == nullptr) return false;
  d_->classes[lower(cls.name)] = cls;
  return true;
}

ws::HWND NullWindowSystem::findWindow(const std::string& cls, const std::string& title) {
  const std::string c = lower(cls);
  for (ws::HWND h : d_->order) {
    const WindowInfo& info = d_->windows.at(h).info;
    if (info.parent == ws::HWND_MESSAGE || (info.style & ws::WS_CHILD) != 0) continue;
    if (!c.empty() && lower(info.cls) != c) continue;
    if (!title.empty() && info.title != title) continue;
    return h;
  }
  return 0;
}

ws::HWND NullWindowSystem::createWindow(std::uint32_t exStyle, const std::string& cls,
                                        const std::string& title, std::uint32_t style,
                                        std::int32_t x, std::int32_t y, std::int32_t w,
                                        std::int32_t h, ws::HWND parent) {
  auto c = d_->classes.find(lower(cls));
  if (c == d_->classes.end()) return 0;
  if (parent != 0 && parent != ws::HWND_MESSAGE && d_->find(parent) == nullptr) return 0;
  if ((style & ws::WS_CHILD) != 0 && parent == 0) return 0;

  const ws::HWND hwnd = d_->nextHandle;
  d_->nextHandle += 4;
  Impl::Window win;
  win.info.cls = c->second.name;
  win.info.title = title;
  win.info.style = style;
  win.info.exStyle = exStyle;
  win.info.parent = parent;
  win.info.rect = {x, y, x + std::max(0, w), y + std::max(0, h)};
  win.info.topMost = (exStyle & ws::WS_EX_TOPMOST) != 0;
  win.proc = c->second.proc;
  d_->windows.emplace(hwnd, std::move(win));
  d_->order.push_back(hwnd);
  {
    std::lock_guard lock(d_->queueMutex);
    d_->live.insert(hwnd);
  }
  const ws::WNDPROC proc = d_->windows.at(hwnd).proc;
  if (proc(hwnd, ws::WM_CREATE, 0, 0) == -1) {
    destroyWindow(hwnd);
    return 0;
  }
  return isWindow(hwnd) ? hwnd : 0;
}

bool NullWindowSystem::destroyWindow(ws::HWND hwnd) {
  Impl::Window* w = d_->find(hwnd);
  if (w == nullptr || w->dying) return false;
  w->dying = true;
  std::vector<ws::HWND> children;
  for (ws::HWND h : d_->order) {
    if (d_->windows.at(h).info.parent == hwnd) children.push_back(h);
  }
  for (ws::HWND child : children) destroyWindow(child);
  w = d_->find(hwnd);
  w->proc(hwnd, ws::WM_DESTROY, 0, 0);

  for (auto it = d_->timers.begin(); it != d_->timers.end();) {
    it = it->first.first == hwnd ? d_->timers.erase(it) : std::next(it);
  }
  if (d_->foreground == hwnd) d_->foreground = 0;
  d_->order.erase(std::remove(d_->order.begin(), d_->order.end(), hwnd), d_->order.end());
  d_->windows.erase(hwnd);
  std::lock_guard lock(d_->queueMutex);
  d_->live.erase(hwnd);
  return true;
}

bool NullWindowSystem::isWindow(ws::HWND hwnd) { return d_->find(hwnd) != nullptr; }

bool NullWindowSystem::getClientRect(ws::HWND hwnd, ws::Rect& out) {
  Impl::Window* w = d_->find(hwnd);
  if (w == nullptr) return false;
  out = {0, 0, std::max(0, w->info.rect.width()), std::max(0, w->info.rect.height())};
  return true;
}

ws::Point NullWindowSystem::screenSize() { return d_->screen; }
ws::Rect NullWindowSystem::virtualScreen() { return d_->virtualScreen; }

// ------------------------------------------------------------ messages
bool NullWindowSystem::postMessage(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam,
                                   ws::LPARAM lParam) {
  {
    std::lock_guard lock(d_->queueMutex);
    if (hwnd != 0 && d_->live.count(hwnd) == 0) return false;
    d_->queue.push_back({hwnd, msg, wParam, lParam});
    d_->posted.notify_all();
  }
  plat::detail::noteActivity();
  return true;
}

void NullWindowSystem::postQuitMessage(int exitCode) {
  {
    std::lock_guard lock(d_->queueMutex);
    d_->quitPending = true;
    d_->quitCode = exitCode;
    d_->posted.notify_all();
  }
  plat::detail::noteActivity();
}

bool NullWindowSystem::getMessage(ws::Msg& out) {
  Impl& d = *d_;
  d.stalled = false;
  for (;;) {
    const std::uint64_t seen = plat::detail::activity();
    {
      std::lock_guard lock(d.queueMutex);
      if (!d.queue.empty()) {
        out = d.queue.front();
        d.queue.pop_front();
        return true;
      }
      if (d.quitPending) {
        d.quitPending = false;
        d.quitSeen = true;
        ++d.quits;
        out = {0, ws::WM_QUIT, static_cast<ws::WPARAM>(d.quitCode), 0};
        return false;
      }
    }
    // A worker that is busy will post or park soon; its work takes no
    // virtual time.
    if (plat::detail::busyWorkers() > 0 && plat::detail::waitActivity(seen, kWorkerPatience)) {
      continue;
    }

    // The next thing due: a scheduled event or a timer, earliest first,
    // ties in the order they were set.
    auto ev = std::min_element(d.events.begin(), d.events.end(), [](const auto& a, const auto& b) {
      return a.time != b.time ? a.time < b.time : a.seq < b.seq;
    });
    auto tm = std::min_element(d.timers.begin(), d.timers.end(), [](const auto& a, const auto& b) {
      return a.second.due != b.second.due ? a.second.due < b.second.due
                                          : a.second.seq < b.second.seq;
    });
    const bool haveEv = ev != d.events.end();
    const bool haveTm = tm != d.timers.end();
    bool takeEvent = false;
    if (haveEv && haveTm) {
      takeEvent = ev->time != tm->second.due ? ev->time < tm->second.due : ev->seq < tm->second.seq;
    } else {
      takeEvent = haveEv;
    }
    const std::uint64_t next = takeEvent ? ev->time : haveTm ? tm->second.due : kNoLimit;
    if ((!haveEv && !haveTm) || next > d.limit) {
      if (d.limit != kNoLimit && d.now < d.limit) d.now = d.limit;
      d.stalled = !haveEv && !haveTm;
      out = {0, ws::WM_QUIT, 0, 0};
      return false;
    }
    if (next > d.now) d.now = next;
    if (takeEvent) {
      auto fn = std::move(ev->fn);
      d.events.erase(ev);
      fn();
      continue;
    }
    out = {tm->first.first, ws::WM_TIMER, tm->first.second, 0};
    tm->second.fired(d.now);
    return true;
  }
}

bool NullWindowSystem::peekMessage(ws::Msg& out, ws::HWND hwnd, ws::UINT first, ws::UINT last,
                                   bool remove) {
  auto inRange = [&](const ws::Msg& m) {
    if (hwnd != 0 && m.hwnd != hwnd) return false;
    return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
  };
  {
    std::lock_guard lock(d_->queueMutex);
    for (auto it = d_->queue.begin(); it != d_->queue.end(); ++it) {
      if (!inRange(*it)) continue;
      out = *it;
      if (remove) d_->queue.erase(it);
      return true;
    }
  }
  // Timers already due count as waiting messages.
  for (auto& [key, t] : d_->timers) {
    if (t.due > d_->now) continue;
    const ws::Msg m{key.first, ws::WM_TIMER, key.second, 0};
    if (!inRange(m)) continue;
    out = m;
    if (remove) t.fired(d_->now);
    return true;
  }
  return false;
}

void NullWindowSystem::translateMessage(const ws::Msg&) {}

ws::LRESULT NullWindowSystem::dispatchMessage(const ws::Msg& msg) {
  Impl::Window* w = d_->find(msg.hwnd);
  if (w == nullptr) return 0;
  return w->proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

ws::LRESULT NullWindowSystem::defWindowProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam,
                                            ws::LPARAM) {
  if (msg == ws::WM_CLOSE) {
    destroyWindow(hwnd);
  } else if (msg == ws::WM_SYSCOMMAND && (wParam & 0xFFF0) == ws::SC_CLOSE) {
    if (Impl::Window* w = d_->find(hwnd)) w->proc(hwnd, ws::WM_CLOSE, 0, 0);
  }
  return 0;
}

bool NullWindowSystem::setTimer(ws::HWND hwnd, std::uintptr_t id, ws::UINT intervalMs) {
  if (d_->find(hwnd) == nullptr) return false;
  const ws::UINT interval = std::max(intervalMs, kMinTimerInterval);
  auto key = std::make_pair(hwnd, id);
  auto it = d_->timers.find(key);
  const std::uint64_t seq = it != d_->timers.end() ? it->second.seq : d_->seq++;
  d_->timers[key] = {interval, d_->now, d_->now + interval, seq};
  return true;
}

bool NullWindowSystem::killTimer(ws::HWND hwnd, std::uintptr_t id) {
  return d_->timers.erase({hwnd, id}) != 0;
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
  if (Impl::Window* w = d_->find(hwnd)) w->info.topMost = topMost;
}

void NullWindowSystem::setScreenSaverRunning(bool running) { screenSaverRunning = running; }

bool NullWindowSystem::acquireSaverLock() {
  if (saverLockHeldElsewhere) return false;
  d_->saverLock = true;
  return true;
}

bool NullWindowSystem::saverLockHeld() const { return d_->saverLock; }

// ------------------------------------------------------------ drawing
ws::HDC NullWindowSystem::windowDC(ws::HWND hwnd) {
  Impl::Window* w = d_->find(hwnd);
  if (w == nullptr) return nullptr;
  if (w->dc == nullptr) {
    d_->dcs.push_back(std::make_unique<WindowDC>(hwnd));
    w->dc = d_->dcs.back().get();
  }
  return w->dc;
}

ws::HDC NullWindowSystem::desktopDC() { return desktopCopyable ? &d_->desktopDC : nullptr; }

bool NullWindowSystem::bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w,
                              std::int32_t h, ws::HDC src, std::int32_t sx, std::int32_t sy) {
  ws::PixelSurface to, from;
  bool toWindow = false, fromWindow = false;
  ws::Point toOrigin, fromOrigin;
  if (!d_->surfaceOf(dst, to, toWindow, toOrigin) ||
      !d_->surfaceOf(src, from, fromWindow, fromOrigin))
    return false;
  // In 64 bits: the caller's numbers may be anything; clipping sorts out
  // what lies outside.
  const auto shift = [](std::int32_t v, std::int32_t origin) {
    const std::int64_t s = static_cast<std::int64_t>(v) - origin;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  };
  ws::copyPixels(to, shift(x, toOrigin.x), shift(y, toOrigin.y), w, h, from,
                 shift(sx, fromOrigin.x), shift(sy, fromOrigin.y));
  if (toWindow) ++d_->blits;
  return true;
}

std::unique_ptr<ws::Bitmap> NullWindowSystem::createBitmap(std::int32_t w, std::int32_t h,
                                                           int bpp) {
  return makeMemoryBitmap(w, h, bpp);
}

// ------------------------------------------------------------ system
std::uintptr_t NullWindowSystem::loadLibrary(const std::string& path) {
  loadedLibraries.push_back(path);
  if (libraries.count(path) == 0) return 0;
  d_->libraryNames.push_back(path);
  return d_->libraryNames.size();
}

void* NullWindowSystem::getProcAddress(std::uintptr_t lib, const std::string& name) {
  if (lib == 0 || lib > d_->libraryNames.size()) return nullptr;
  auto l = libraries.find(d_->libraryNames[lib - 1]);
  if (l == libraries.end()) return nullptr;
  auto e = l->second.find(name);
  return e == l->second.end() ? nullptr : e->second;
}

void NullWindowSystem::freeLibrary(std::uintptr_t lib) {
  if (lib == 0 || lib > d_->libraryNames.size()) return;
  freedLibraries.push_back(d_->libraryNames[lib - 1]);
}

std::size_t NullWindowSystem::systemDirectory(char* buffer, std::size_t capacity) {
  // As GetSystemDirectory: too small a buffer gets nothing and the size it
  // would need, terminator included.
  if (buffer == nullptr || capacity <= systemDir.size()) return systemDir.size() + 1;
  std::memcpy(buffer, systemDir.c_str(), systemDir.size() + 1);
  return systemDir.size();
}

std::uint32_t NullWindowSystem::platformId() { return d_->platformId; }

void NullWindowSystem::messageBox(const std::string& text, const std::string&) {
  d_->boxes.push_back(text);
}

std::uint64_t NullWindowSystem::tickCount() { return now(); }

// ------------------------------------------------------------ sound
RecordingSound::RecordingSound(NullWindowSystem& ws, bool available)
    : ws_(ws), available_(available) {}

int RecordingSound::addClip(const plat::WaveClip& clip) {
  clips.push_back(clip);
  return static_cast<int>(clips.size()) - 1;
}

void RecordingSound::play(int clip) {
  if (!available_ || clip < 0 || static_cast<std::size_t>(clip) >= clips.size()) return;
  played.push_back({ws_.now(), clip});
}

// ------------------------------------------------------------ fixture
NullPlatform::NullPlatform(std::int32_t screenW, std::int32_t screenH)
    : ws(screenW, screenH), store(std::make_shared<MemoryStoreData>()) {
  ws::install(&ws);
  plat::Application::instance().initialize();
  auto& s = plat::services();
  s.openStore = [data = store] { return makeMemoryStore(data); };
  s.openSound = [this] {
    auto device = std::make_unique<RecordingSound>(ws);
    sound = device.get();
    return device;
  };
  s.lowerThreadPriority = [] {};
}

NullPlatform::~NullPlatform() {
  plat::services() = plat::Services{};
  ws::install(nullptr);
  plat::randSeed(0);
  plat::setCommandLine({});
}

}  // namespace nullws
