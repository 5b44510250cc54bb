// The Wayland window system: the seam's Win32 vocabulary on top of the
// native objects of wl_native.h.
//
// Windows. Handles are ours alone: Wayland shows a client nothing of other
// clients' windows, so there is no foreign window to find, draw into or
// preview inside. A full-screen saver window is one surface per output (see
// wl_native.cpp); the ordinary --window run is one xdg_toplevel. Hidden
// message windows (timer components, the application window) have no
// surface.
//
// One full-screen saver at a time: a lock file in XDG_RUNTIME_DIR per
// compositor, held by an open descriptor until the process ends.
//
// The message loop waits in poll() on the compositor's connection and on an
// eventfd (posts from other threads, SIGTERM/SIGINT), with the time to the
// next window timer as the limit.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/deadline.h"
#include "platform/components.h"
#include "platform/linux/linux.h"
#include "platform/null/null.h"
#include "platform/wayland/wl_native.h"
#include "platform/ws.h"
#include "platform/x11/x11_options.h"

namespace {

using wlplat::Native;

constexpr ws::HWND kFirstHiddenHandle = ws::HWND{1} << 32;
constexpr std::uint32_t kMinTimerMs = 10;  // as USER_TIMER_MINIMUM
constexpr int kWindowedWidth = 800;
constexpr int kWindowedHeight = 600;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

class WindowDC : public ws::DC {
 public:
  explicit WindowDC(ws::HWND hwnd) : hwnd(hwnd) {}
  bool memory(ws::PixelSurface&) const override { return false; }
  const ws::HWND hwnd;
};

struct WindowRecord {
  ws::HWND hwnd = 0;
  std::string cls;
  std::string title;
  ws::HWND parent = 0;
  ws::WNDPROC proc = nullptr;
  bool shown = false;       // has surfaces
  bool escapeOnly = false;  // only Escape and q count (the ordinary window)
  bool active = false;
  bool destroying = false;
  int width = 0;
  int height = 0;
  std::unique_ptr<WindowDC> dc;
};

struct TimerRecord {
  ws::HWND hwnd;
  std::uintptr_t id;
  std::uint32_t interval;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point due;

  void fired(std::chrono::steady_clock::time_point now) {
    using std::chrono::nanoseconds;
    const auto ns = [](auto d) {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<nanoseconds>(d).count());
    };
    const std::uint64_t next = plat::nextDeadline(0, ns(std::chrono::milliseconds(interval)),
                                                  now > start ? ns(now - start) : 0);
    due = start + nanoseconds(static_cast<nanoseconds::rep>(next));
  }
};

class WaylandWindowSystem : public ws::WindowSystem, private Native::Listener {
 public:
  WaylandWindowSystem(std::unique_ptr<Native> native, bool windowed)
      : native_(std::move(native)), windowed_(windowed) {
    native_->setListener(this);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    linuxplat::setTerminationWakeFd(wakeFd_);
  }

  ~WaylandWindowSystem() override {
    linuxplat::setTerminationWakeFd(-1);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  // ---------------------------------------------------------------- classes
  bool registerClass(const ws::WndClass& cls) override {
    if (cls.name.empty() || cls.proc == nullptr) return false;
    classes_[lower(cls.name)] = cls;
    return true;
  }

  // Other clients' windows cannot be seen; the lock keeps savers apart.
  ws::HWND findWindow(const std::string&, const std::string&) override { return 0; }

  // ---------------------------------------------------------------- windows
  ws::HWND createWindow(std::uint32_t, const std::string& cls, const std::string& title,
                        std::uint32_t style, std::int32_t, std::int32_t, std::int32_t w,
                        std::int32_t h, ws::HWND parent) override {
    auto c = classes_.find(lower(cls));
    if (c == classes_.end()) return 0;
    auto rec = std::make_unique<WindowRecord>();
    rec->cls = c->second.name;
    rec->title = title;
    rec->parent = parent;
    rec->proc = c->second.proc;

    if (parent == ws::HWND_MESSAGE) {
      rec->hwnd = nextHidden_++;
    } else if (parent != 0) {
      return 0;  // a child of another program's window: none can be reached
    } else {
      rec->hwnd = nextShown_++;
      if (windowed_) {
        rec->escapeOnly = true;
        if (!native_->createWindowed(rec->hwnd, "Rainpond", w, h)) return 0;
        rec->width = std::max(w, 1);
        rec->height = std::max(h, 1);
      } else {
        std::int32_t sw = 0, sh = 0;
        if (!native_->createFullScreen(rec->hwnd, sw, sh)) {
          native_->destroy(rec->hwnd);
          return 0;
        }
        rec->width = sw;
        rec->height = sh;
      }
      rec->shown = true;
    }

    const ws::HWND hwnd = rec->hwnd;
    const bool visible = (style & ws::WS_VISIBLE) != 0;
    windows_[hwnd] = std::move(rec);
    if (windows_[hwnd]->proc(hwnd, ws::WM_CREATE, 0, 0) == -1) {
      destroyWindow(hwnd);
      return 0;
    }
    WindowRecord* r = find(hwnd);
    if (r == nullptr) return 0;
    if (visible && r->shown) {
      native_->map(hwnd);
      post(hwnd, ws::WM_SHOWWINDOW, 1, 0);
    }
    return hwnd;
  }

  bool destroyWindow(ws::HWND hwnd) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr || r->destroying) return false;
    r->destroying = true;
    r->proc(hwnd, ws::WM_DESTROY, 0, 0);
    std::erase_if(timers_, [&](const TimerRecord& t) { return t.hwnd == hwnd; });
    r = find(hwnd);
    if (r == nullptr) return true;
    if (r->shown) native_->destroy(hwnd);
    if (r->dc) retiredDCs_.push_back(std::move(r->dc));
    windows_.erase(hwnd);
    return true;
  }

  bool isWindow(ws::HWND hwnd) override { return find(hwnd) != nullptr; }

  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr) return false;
    out = ws::Rect{0, 0, r->width, r->height};
    return true;
  }

  ws::Point screenSize() override {
    const ws::Rect all = native_->span();
    if (windowed_) {
      return {std::min(all.width() * 3 / 4, kWindowedWidth),
              std::min(all.height() * 3 / 4, kWindowedHeight)};
    }
    return {all.width(), all.height()};
  }

  ws::Rect virtualScreen() override {
    const ws::Point s = screenSize();
    return {0, 0, s.x, s.y};
  }

  // ---------------------------------------------------------------- messages
  bool postMessage(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) override {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back(ws::Msg{hwnd, msg, wParam, lParam});
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    return true;
  }

  void postQuitMessage(int exitCode) override {
    std::lock_guard lock(queueMutex_);
    quitPending_ = true;
    quitCode_ = exitCode;
  }

  bool getMessage(ws::Msg& out) override {
    for (;;) {
      takeSignals();
      if (!native_->dispatchPending()) connectionLost();
      {
        std::lock_guard lock(queueMutex_);
        if (!queue_.empty()) {
          out = queue_.front();
          queue_.pop_front();
          return true;
        }
        if (quitPending_) {
          quitPending_ = false;
          out = ws::Msg{0, ws::WM_QUIT, static_cast<ws::WPARAM>(quitCode_), 0};
          return false;
        }
      }
      const auto now = std::chrono::steady_clock::now();
      TimerRecord* next = nullptr;
      for (TimerRecord& t : timers_) {
        if (next == nullptr || t.due < next->due) next = &t;
      }
      if (next != nullptr && next->due <= now) {
        out = ws::Msg{next->hwnd, ws::WM_TIMER, next->id, 0};
        next->fired(now);
        return true;
      }
      int timeout = -1;
      if (next != nullptr) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next->due - now).count();
        timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 1, 60'000));
      }
      waitForWork(timeout);
    }
  }

  bool peekMessage(ws::Msg& out, ws::HWND hwnd, ws::UINT first, ws::UINT last,
                   bool remove) override {
    std::lock_guard lock(queueMutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (hwnd != 0 && it->hwnd != hwnd) continue;
      if ((first != 0 || last != 0) && (it->message < first || it->message > last)) continue;
      out = *it;
      if (remove) queue_.erase(it);
      return true;
    }
    return false;
  }

  void translateMessage(const ws::Msg&) override {}

  ws::LRESULT dispatchMessage(const ws::Msg& msg) override {
    WindowRecord* r = find(msg.hwnd);
    if (r == nullptr) return 0;
    return r->proc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
  }

  ws::LRESULT defWindowProc(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM) override {
    if (msg == ws::WM_CLOSE) {
      destroyWindow(hwnd);
    } else if (msg == ws::WM_SYSCOMMAND && (wParam & 0xFFF0) == ws::SC_CLOSE) {
      if (WindowRecord* r = find(hwnd)) r->proc(hwnd, ws::WM_CLOSE, 0, 0);
    }
    return 0;
  }

  bool setTimer(ws::HWND hwnd, std::uintptr_t id, ws::UINT intervalMs) override {
    if (find(hwnd) == nullptr) return false;
    const std::uint32_t interval = std::max<std::uint32_t>(intervalMs, kMinTimerMs);
    const auto start = std::chrono::steady_clock::now();
    const auto due = start + std::chrono::milliseconds(interval);
    for (TimerRecord& t : timers_) {
      if (t.hwnd == hwnd && t.id == id) {
        t.interval = interval;
        t.start = start;
        t.due = due;
        return true;
      }
    }
    timers_.push_back(TimerRecord{hwnd, id, interval, start, due});
    return true;
  }

  bool killTimer(ws::HWND hwnd, std::uintptr_t id) override {
    return std::erase_if(timers_,
                         [&](const TimerRecord& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
  }

  // ---------------------------------------------------------------- cursor
  // Wayland tells no global pointer position: this one is measured from
  // where the pointer first entered a surface of ours, which is all a
  // tolerance for small moves needs.
  ws::Point cursorPos() override { return native_->pointer(); }
  // The pointer shows no cursor over our surfaces from the moment it enters.
  void setCursorNone() override {}
  void showCursor(bool) override {}

  ws::HWND foregroundWindow() override { return 0; }

  void setForegroundWindow(ws::HWND hwnd) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr || r->active) return;
    r->active = true;
    r->proc(hwnd, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  }

  void setTopMost(ws::HWND, bool) override {}
  void setScreenSaverRunning(bool) override {}

  bool acquireSaverLock() override {
    if (windowed_ || lockFd_ >= 0) return true;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (dir == nullptr || *dir == '\0') return true;  // nowhere private to keep it
    const std::string path =
        std::string(dir) + "/rainpond-saver-" +
        (display && *display && std::string(display).find('/') == std::string::npos ? display
                                                                                    : "wayland") +
        ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return false;
    }
    lockFd_ = fd;
    return true;
  }

  // ---------------------------------------------------------------- drawing
  ws::HDC windowDC(ws::HWND hwnd) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr || !r->shown) return nullptr;
    if (!r->dc) r->dc = std::make_unique<WindowDC>(hwnd);
    return r->dc.get();
  }

  // The outputs as they are, where the compositor lets us copy them; else
  // none, and the effect shows its own picture instead.
  ws::HDC desktopDC() override {
    const ws::Rect all = native_->span();
    auto shot = nullws::makeMemoryBitmap(std::max(all.width(), 1), std::max(all.height(), 1), 32);
    if (!native_->copyScreen(shot->surface())) return nullptr;
    desktop_ = std::move(shot);
    return desktop_->dc();
  }

  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override {
    if (dst == nullptr || src == nullptr) return false;
    ws::PixelSurface from;
    std::unique_ptr<ws::Bitmap> readBack;
    if (!src->memory(from)) {
      const auto* wdc = dynamic_cast<const WindowDC*>(src);
      WindowRecord* r = wdc ? find(wdc->hwnd) : nullptr;
      if (r == nullptr) return false;
      readBack = nullws::makeMemoryBitmap(r->width, r->height, 32);
      if (!native_->read(r->hwnd, readBack->surface())) return false;
      from = readBack->surface();
    }
    ws::PixelSurface to;
    if (dst->memory(to)) {
      ws::copyPixels(to, x, y, w, h, from, sx, sy);
      return true;
    }
    const auto* wdc = dynamic_cast<const WindowDC*>(dst);
    WindowRecord* r = wdc ? find(wdc->hwnd) : nullptr;
    if (r == nullptr || !r->shown) return false;
    native_->draw(r->hwnd, x, y, w, h, from, sx, sy);
    return true;
  }

  std::unique_ptr<ws::Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) override {
    return nullws::makeMemoryBitmap(w, h, bpp);
  }

  // ---------------------------------------------------------------- libraries
  std::uintptr_t loadLibrary(const std::string&) override { return 0; }
  void* getProcAddress(std::uintptr_t, const std::string&) override { return nullptr; }
  void freeLibrary(std::uintptr_t) override {}
  std::size_t systemDirectory(char* buffer, std::size_t capacity) override {
    if (buffer != nullptr && capacity > 0) buffer[0] = '\0';
    return 0;
  }
  std::uint32_t platformId() override { return ws::VER_PLATFORM_WIN32_NT; }

  // As on X11: the text goes to stderr, prefixed by the program's name.
  void messageBox(const std::string& text, const std::string& caption) override {
    std::cerr << lower(caption) << ": " << text << std::endl;
  }

  std::uint64_t tickCount() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

 private:
  WindowRecord* find(ws::HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // ---------------------------------------------------------------- native events
  void post(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr || r->destroying) return;
    if (r->escapeOnly) {
      const bool ends = msg == ws::WM_KEYDOWN && (wParam == ws::VK_ESCAPE || wParam == 'Q');
      const bool pointer = msg == ws::WM_MOUSEMOVE || msg == ws::WM_LBUTTONDOWN ||
                           msg == ws::WM_RBUTTONDOWN || msg == ws::WM_MBUTTONDOWN;
      if ((msg == ws::WM_KEYDOWN && !ends) || pointer) return;
    }
    std::lock_guard lock(queueMutex_);
    queue_.push_back(ws::Msg{hwnd, msg, wParam, lParam});
  }

  void resized(ws::HWND hwnd, std::int32_t w, std::int32_t h) override {
    WindowRecord* r = find(hwnd);
    if (r == nullptr || (r->width == w && r->height == h)) return;
    r->width = w;
    r->height = h;
    const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(w));
    const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(h));
    post(hwnd, ws::WM_SIZE, 0, static_cast<ws::LPARAM>(lo | (hi << 16)));
  }

  // ---------------------------------------------------------------- loop
  void waitForWork(int timeoutMs) {
    if (!native_->prepareRead()) connectionLost();
    native_->flush();
    pollfd fds[2] = {{native_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    const bool readable = n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (!native_->readAndDispatch(readable)) connectionLost();
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
  }

  // The compositor is gone: the screen the saver was on is gone with it.
  void connectionLost() {
    if (lost_) return;
    lost_ = true;
    for (auto& [h, r] : windows_) {
      if (r->shown) r->shown = false;
    }
    postQuitMessage(0);
  }

  // SIGTERM and SIGINT close our windows through the normal path.
  void takeSignals() {
    if (!linuxplat::takeTerminationRequest()) return;
    bool any = false;
    for (auto& [h, r] : windows_) {
      if (!r->shown || r->destroying) continue;
      postMessage(h, ws::WM_CLOSE, 0, 0);
      any = true;
    }
    if (!any) postQuitMessage(0);
  }

  std::unique_ptr<Native> native_;
  bool windowed_;
  int wakeFd_ = -1;
  int lockFd_ = -1;
  bool lost_ = false;

  std::map<std::string, ws::WndClass> classes_;
  std::map<ws::HWND, std::unique_ptr<WindowRecord>> windows_;
  ws::HWND nextShown_ = 1;
  ws::HWND nextHidden_ = kFirstHiddenHandle;
  std::vector<TimerRecord> timers_;
  std::unique_ptr<ws::Bitmap> desktop_;
  std::vector<std::unique_ptr<WindowDC>> retiredDCs_;

  std::mutex queueMutex_;
  std::deque<ws::Msg> queue_;
  bool quitPending_ = false;
  int quitCode_ = 0;
};

}  // namespace

std::unique_ptr<ws::WindowSystem> linuxplat::openWayland(std::string& why) {
  std::unique_ptr<Native> native = Native::connect(why);
  if (!native) return nullptr;
  const bool windowed = x11plat::options().surface == x11plat::Options::Surface::Windowed;
  if (!windowed && native->span().width() <= 0) {
    why = "the Wayland compositor shows no output to cover";
    return nullptr;
  }
  return std::make_unique<WaylandWindowSystem>(std::move(native), windowed);
}
