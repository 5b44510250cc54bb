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
// next window timer as the limit (platform/linux/poll_core.h).
//
// The compositor going away, or a protocol error, ends the loop with a
// plat::Error that says so: the screen the saver was on is gone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/common/window_core.h"
#include "platform/errors.h"
#include "platform/linux/linux.h"
#include "platform/linux/poll_core.h"
#include "platform/startup.h"
#include "platform/wayland/wl_native.h"
#include "platform/ws.h"

namespace {

using wlplat::Native;

struct WindowRecord : ws::core::Window {
  using ws::core::Window::Window;
  bool shown = false;  // has surfaces
  bool active = false;
  int width = 0;
  int height = 0;
};

class WaylandWindowSystem : public linuxplat::PollCore, private Native::Listener {
 public:
  WaylandWindowSystem(std::unique_ptr<Native> native, const plat::WindowSystemOptions& options)
      : native_(std::move(native)), options_(options) {
    native_->setListener(this);
  }

  ~WaylandWindowSystem() override {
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

  // A full-screen window's pixels are what its surfaces show: it takes the
  // size the frame gives it when the outputs changed (their new span). An
  // ordinary window's size is the compositor's.
  bool setWindowSize(ws::HWND hwnd, std::int32_t w, std::int32_t h) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr || !r->shown || (r->style & ws::WS_POPUP) == 0 || w <= 0 || h <= 0)
      return false;
    resized(hwnd, w, h);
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

  std::vector<ws::Monitor> monitors() override {
    std::vector<ws::Monitor> out = native_->monitors();
    if (out.empty()) return WindowSystem::monitors();
    return out;
  }

  std::string previewRefusal() const override {
    return "a preview inside another program's window is not possible on Wayland "
           "(/p and --window-id need X11)";
  }

  std::string desktopCopyRefusal() const override {
    return native_->offersScreenCopy() ? std::string()
                                       : std::string("the compositor offers no screen copy");
  }

  // ---------------------------------------------------------------- cursor
  // Wayland tells no global pointer position: this one is measured in
  // device pixels from the pointer's first motion on a surface of ours,
  // which is all a tolerance for small moves needs.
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

  // No message boxes here: the text goes where main says.
  void messageBox(const std::string& text, const std::string& caption) override {
    if (options_.showText) options_.showText(text, caption);
  }

 protected:
  // ---------------------------------------------------------------- core
  std::unique_ptr<ws::core::Window> newWindow(const ws::core::CreateArgs& args) override {
    auto rec = std::make_unique<WindowRecord>(args);
    if (args.parent == ws::HWND_MESSAGE) {
      rec->hwnd = newHiddenHandle();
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

  // ---------------------------------------------------------------- polling
  int connectionFd() override { return native_->fd(); }

  bool readyToSleep() override {
    if (!native_->prepareRead()) connectionLost();
    native_->flush();
    return true;
  }

  void awoken(bool readable) override {
    if (!native_->readAndDispatch(readable)) connectionLost();
  }

  bool shownNatively(const ws::core::Window& w) const override {
    return static_cast<const WindowRecord&>(w).shown;
  }

  std::unique_ptr<ws::Bitmap> readWindow(ws::core::Window& w) override {
    auto& r = static_cast<WindowRecord&>(w);
    if (!r.shown) return nullptr;
    auto readBack = ws::core::makeMemoryBitmap(r.width, r.height, 32);
    if (!native_->read(r.hwnd, readBack->surface())) return nullptr;
    return readBack;
  }

  bool drawToWindow(ws::core::Window& w, std::int32_t x, std::int32_t y, std::int32_t wd,
                    std::int32_t h, const ws::PixelSurface& src, std::int32_t sx,
                    std::int32_t sy) override {
    auto& r = static_cast<WindowRecord&>(w);
    if (!r.shown) return false;
    native_->draw(r.hwnd, x, y, wd, h, src, sx, sy);
    return true;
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

  // The compositor is gone (or ended our connection for a protocol error):
  // the screen the saver was on is gone with it, and the run ends with an
  // error, as it does when an X server goes.
  [[noreturn]] void connectionLost() {
    for (ws::HWND h : windowsInOrder()) record(h)->shown = false;
    throw plat::Error(native_->connectionError());
  }

  std::unique_ptr<Native> native_;
  plat::WindowSystemOptions options_;
  int lockFd_ = -1;
  ws::HWND nextShown_ = 1;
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
