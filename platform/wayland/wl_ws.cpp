// The Wayland window system: a backend of the window-system core
// (platform/common/window_core.h) on top of the native objects of
// wl_native.h. The core keeps the classes, windows, queue and timers; this
// file makes the surfaces, turns the compositor's events into messages,
// waits and moves the pixels.
//
// Windows. Handles are ours alone: Wayland shows a client nothing of other
// clients' windows, so there is no foreign window to find, draw into or
// preview inside. A top-level popup window (the full-screen saver's) is one
// surface per output (see wl_native.cpp); any other top-level window is an
// ordinary resizable xdg_toplevel whose close button is WM_CLOSE. Both
// report every key, button and pointer movement: the saver decides what
// input means. Hidden message windows (timer components, the application
// window) have no surface.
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
#include <memory>
#include <string>

#include "platform/common/window_core.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"
#include "platform/wayland/wl_native.h"
#include "platform/ws.h"

namespace {

using wlplat::Native;

constexpr ws::HWND kFirstHiddenHandle = ws::HWND{1} << 32;

struct WindowRecord : ws::core::Window {
  using ws::core::Window::Window;
  bool shown = false;  // has surfaces
  bool active = false;
  int width = 0;
  int height = 0;
};

class WaylandWindowSystem : public ws::core::WindowCore, private Native::Listener {
 public:
  WaylandWindowSystem(std::unique_ptr<Native> native, const plat::WindowSystemOptions& options)
      : native_(std::move(native)), options_(options) {
    native_->setListener(this);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    linuxplat::setTerminationWakeFd(wakeFd_);
  }

  ~WaylandWindowSystem() override {
    linuxplat::setTerminationWakeFd(-1);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  // Other clients' windows cannot be seen; the lock keeps savers apart.
  ws::HWND findWindow(const std::string&, const std::string&) override { return 0; }

  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr) return false;
    out = ws::Rect{0, 0, r->width, r->height};
    return true;
  }

  ws::Point screenSize() override {
    const ws::Rect all = native_->span();
    return {all.width(), all.height()};
  }

  ws::Rect virtualScreen() override {
    const ws::Point s = screenSize();
    return {0, 0, s.x, s.y};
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
    WindowRecord* r = record(hwnd);
    if (r == nullptr || r->active) return;
    r->active = true;
    r->proc(hwnd, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
  }

  void setTopMost(ws::HWND, bool) override {}

  bool acquireSaverLock() override {
    if (lockFd_ >= 0) return true;
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (dir == nullptr || *dir == '\0') return true;  // nowhere private to keep it
    const bool plainName =
        display && *display && std::string(display).find('/') == std::string::npos;
    const std::string path =
        std::string(dir) + "/rainpond-saver-" + (plainName ? display : "wayland") + ".lock";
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
  // The outputs as they are, where the compositor lets us copy them; else
  // none, and the effect shows its own picture instead.
  ws::HDC desktopDC() override {
    const ws::Rect all = native_->span();
    auto shot = ws::core::makeMemoryBitmap(std::max(all.width(), 1), std::max(all.height(), 1), 32);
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
      auto* r = static_cast<WindowRecord*>(windowOf(src));
      if (r == nullptr || !r->shown) return false;
      readBack = ws::core::makeMemoryBitmap(r->width, r->height, 32);
      if (!native_->read(r->hwnd, readBack->surface())) return false;
      from = readBack->surface();
    }
    ws::PixelSurface to;
    if (dst->memory(to)) {
      ws::copyPixels(to, x, y, w, h, from, sx, sy);
      return true;
    }
    auto* r = static_cast<WindowRecord*>(windowOf(dst));
    if (r == nullptr || !r->shown) return false;
    native_->draw(r->hwnd, x, y, w, h, from, sx, sy);
    return true;
  }

  // No message boxes here: the text goes where main says.
  void messageBox(const std::string& text, const std::string& caption) override {
    if (options_.showText) options_.showText(text, caption);
  }

  std::uint64_t tickCount() override { return ws::core::steadyMilliseconds(); }

 protected:
  // ---------------------------------------------------------------- core
  std::unique_ptr<ws::core::Window> newWindow(const ws::core::CreateArgs& args) override {
    auto rec = std::make_unique<WindowRecord>(args);
    if (args.parent == ws::HWND_MESSAGE) {
      rec->hwnd = nextHidden_++;
      return rec;
    }
    if (args.parent != 0) return nullptr;  // inside another program's window: none is reachable
    rec->hwnd = nextShown_++;
    if ((args.style & ws::WS_POPUP) == 0) {
      if (!native_->createWindowed(rec->hwnd, args.title, args.w, args.h)) {
        native_->destroy(rec->hwnd);
        return nullptr;
      }
      rec->width = std::max(args.w, 1);
      rec->height = std::max(args.h, 1);
    } else {
      std::int32_t w = 0, h = 0;
      if (!native_->createFullScreen(rec->hwnd, w, h)) {
        native_->destroy(rec->hwnd);
        return nullptr;
      }
      rec->width = w;
      rec->height = h;
    }
    rec->shown = true;
    return rec;
  }

  void windowCreated(ws::core::Window& w) override {
    auto& r = static_cast<WindowRecord&>(w);
    if (!r.shown || (r.style & ws::WS_VISIBLE) == 0) return;
    native_->map(r.hwnd);
    post(r.hwnd, ws::WM_SHOWWINDOW, 1, 0);
  }

  void releaseWindow(ws::core::Window& w) override {
    auto& r = static_cast<WindowRecord&>(w);
    if (r.shown) native_->destroy(r.hwnd);
    r.shown = false;
  }

  void pump() override {
    takeSignals();
    if (!native_->dispatchPending()) connectionLost();
  }

  Wake wait(const ws::core::Deadline* next) override {
    if (lost_) return Wake::Quit;
    const std::uint64_t now = tickCount();
    if (next != nullptr && next->due <= now) return Wake::Timer;
    int timeout = -1;
    if (next != nullptr)
      timeout = static_cast<int>(std::min<std::uint64_t>(next->due - now, 60'000));
    if (!native_->prepareRead()) {
      connectionLost();
      return Wake::Again;
    }
    native_->flush();
    pollfd fds[2] = {{native_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    const bool readable = n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (!native_->readAndDispatch(readable)) connectionLost();
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
    return Wake::Again;
  }

  void posted() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

 private:
  WindowRecord* record(ws::HWND hwnd) const { return static_cast<WindowRecord*>(find(hwnd)); }

  // ---------------------------------------------------------------- native events
  void post(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam, ws::LPARAM lParam) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr || r->destroying) return;
    postMessage(hwnd, msg, wParam, lParam);
  }

  void resized(ws::HWND hwnd, std::int32_t w, std::int32_t h) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr || (r->width == w && r->height == h)) return;
    r->width = w;
    r->height = h;
    const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(w));
    const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(h));
    post(hwnd, ws::WM_SIZE, 0, static_cast<ws::LPARAM>(lo | (hi << 16)));
  }

  // The compositor is gone: the screen the saver was on is gone with it.
  void connectionLost() {
    if (lost_) return;
    lost_ = true;
    for (ws::HWND h : windowsInOrder()) record(h)->shown = false;
    postQuitMessage(0);
  }

  // SIGTERM and SIGINT close our windows through the normal path.
  void takeSignals() {
    if (!linuxplat::takeTerminationRequest()) return;
    bool any = false;
    for (ws::HWND h : windowsInOrder()) {
      const WindowRecord* r = record(h);
      if (!r->shown || r->destroying) continue;
      postMessage(h, ws::WM_CLOSE, 0, 0);
      any = true;
    }
    if (!any) postQuitMessage(0);
  }

  std::unique_ptr<Native> native_;
  plat::WindowSystemOptions options_;
  int wakeFd_ = -1;
  int lockFd_ = -1;
  bool lost_ = false;
  ws::HWND nextShown_ = 1;
  ws::HWND nextHidden_ = kFirstHiddenHandle;
  std::unique_ptr<ws::Bitmap> desktop_;
};

}  // namespace

std::unique_ptr<ws::WindowSystem> linuxplat::openWayland(const plat::WindowSystemOptions& options,
                                                         std::string& why) {
  std::unique_ptr<Native> native = Native::connect(why);
  if (!native) return nullptr;
  // Without an output no window of ours, saver or ordinary, can be seen.
  if (native->span().width() <= 0) {
    why = "the Wayland compositor shows no output to cover";
    return nullptr;
  }
  return std::make_unique<WaylandWindowSystem>(std::move(native), options);
}
