// The X11 window system's parts, shared by its files:
//   x11_ws.cpp      the adapter: the window system's calls on the core
//   x11_native.cpp  X errors, the X windows, the event loop and opening
//                   the display
//   x11_image.cpp   images and presenting: block copies to windows, the
//                   shared-memory images and bitmaps
//   x11_grab.cpp    the desktop grab and reading windows back
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/window_core.h"
#include "platform/linux/poll_core.h"
#include "platform/startup.h"
#include "platform/ws.h"
#include "platform/x11/x11_dpms.h"

namespace x11plat {

// ---------------------------------------------------------------- X errors
// Windows of other clients may vanish at any moment (a preview's parent,
// XScreenSaver's window); the errors that follow are expected and must not
// end the process. The handler (installed by openX11) only records them.
// Catches the errors of the requests made in its lifetime.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  // Waits for the server and tells whether any request failed.
  bool failed();

 private:
  Display* dpy_;
};

// ---------------------------------------------------------------- visuals
// A visual our B,G,R,X pixels can be shown on as they are.
bool usableVisual(const Visual* v, int depth);
int bitsPerPixelOf(Display* dpy, int depth);
// A window of another program that our pixels can be put into as they are.
bool usableForeignVisual(Display* dpy, const XWindowAttributes& attrs);
std::string hexId(unsigned long id);

// ---------------------------------------------------------------- images
// A 32 bpp shared-memory image of w x h (rows packed) attached to the
// server, or null when the server or the system refuses one. The segment
// is marked for removal as soon as the server has attached it, so it goes
// with the last detach, whatever becomes of this process. `readOnly`: the
// server only reads it.
XImage* attachShmImage(Display* dpy, Visual* visual, int depth, int w, int h, bool readOnly,
                       XShmSegmentInfo& shm);
// Detaches and frees an image of attachShmImage.
void detachShmImage(Display* dpy, XImage* image, XShmSegmentInfo& shm);

// An image the server reads from: shared memory when possible.
struct PutImage {
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  std::vector<std::uint8_t> plain;  // pixels of a non-shared image
  int width = 0;
  int height = 0;
};

struct WindowRecord : ws::core::Window {
  using ws::core::Window::Window;
  ::Window xid = 0;         // 0 for hidden message windows
  bool adopted = false;     // a foreign window we draw into, never destroy
  bool grabsInput = false;  // the full-screen saver window
  bool takesInput = false;  // keyboard/pointer events are ours
  bool active = false;
  bool goneOnServer = false;
  int width = 0;
  int height = 0;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  PutImage put;
};

// A 32 bpp bitmap whose pixels are a shared-memory image: a block copy of
// it to a window of its depth is one put from those pixels, with no copy
// in between and no wait for the server. The server reads the pixels after
// the put returns; its completion event says when it is done, and anything
// that reaches the pixels again (row access, the context's memory) first
// waits for the puts still being read.
class SharedBitmap;
class X11WindowSystem;

class SharedDC : public ws::DC {
 public:
  explicit SharedDC(SharedBitmap& bitmap) : bitmap(bitmap) {}
  bool memory(ws::PixelSurface& out) const override;
  SharedBitmap& bitmap;
};

class SharedBitmap : public ws::Bitmap {
 public:
  explicit SharedBitmap(X11WindowSystem& owner) : owner(&owner), dc_(*this) {}
  ~SharedBitmap() override;
  std::int32_t width() const override { return width_; }
  std::int32_t height() const override { return height_; }
  int bpp() const override { return 32; }
  std::uint8_t* scanLine(std::int32_t y) override;
  ws::HDC dc() override { return &dc_; }
  void resize(std::int32_t w, std::int32_t h) override;

  X11WindowSystem* owner;  // null once the window system is gone
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int outstanding = 0;  // puts the server may still be reading

 private:
  SharedDC dc_;
};

class X11WindowSystem : public linuxplat::PollCore {
 public:
  X11WindowSystem(Display* dpy, Visual* visual, int depth, plat::WindowSystemOptions options);
  // main never destroys the installed backend (the effect's components may
  // use it until the process ends); this is for a backend only probed or
  // tested, which may still have windows.
  ~X11WindowSystem() override;

  // ---- x11_ws.cpp: the window system on the core
  ws::HWND findWindow(const std::string& cls, const std::string& title) override;
  bool isWindow(ws::HWND hwnd) override;
  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override;
  ws::Point screenSize() override;
  ws::Rect virtualScreen() override;
  // RandR 1.5's monitors of the screen (XRRGetMonitors); the screen as one
  // where the server has none to tell, and for a foreign window.
  std::vector<ws::Monitor> monitors() override;
  ws::Point cursorPos() override;
  void setCursorNone() override { hideCursor(true); }
  void showCursor(bool show) override { hideCursor(!show); }
  ws::HWND foregroundWindow() override;
  void setForegroundWindow(ws::HWND hwnd) override;
  void setTopMost(ws::HWND hwnd, bool topMost) override;
  bool acquireSaverLock() override;
  // X has no message box of its own: the text goes where the options say.
  void messageBox(const std::string& text, const std::string& caption) override;

  // ---- x11_image.cpp: pixels to the screen
  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override;
  std::unique_ptr<ws::Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) override;
  // A fresh segment of w x h pixels (zero) for the bitmap, its old one
  // released. False when the server or the system refuses one.
  bool attachShared(SharedBitmap& b, std::int32_t w, std::int32_t h);
  void releaseShared(SharedBitmap& b);
  // Returns once the server has read the bitmap for every put of it.
  void settleShared(SharedBitmap& b);
  void mapForServer(SharedBitmap& b);

  // ---- x11_grab.cpp: the desktop
  ws::HDC desktopDC() override;

 protected:
  // ---- x11_ws.cpp
  std::unique_ptr<ws::core::Window> newWindow(const ws::core::CreateArgs& args) override;
  void windowCreated(ws::core::Window& w) override;
  void releaseWindow(ws::core::Window& w) override;

  // ---- x11_native.cpp: the loop
  void pump() override;
  int pollAgainIn(std::uint64_t now) override;
  int connectionFd() override;
  bool readyToSleep() override;
  bool shownNatively(const ws::core::Window& w) const override;

  // ---- x11_image.cpp
  bool drawToWindow(ws::core::Window& w, std::int32_t x, std::int32_t y, std::int32_t wd,
                    std::int32_t h, const ws::PixelSurface& src, std::int32_t sx,
                    std::int32_t sy) override;
  // ---- x11_grab.cpp
  std::unique_ptr<ws::Bitmap> readWindow(ws::core::Window& w) override;

 private:
  WindowRecord* record(ws::HWND hwnd) const { return static_cast<WindowRecord*>(find(hwnd)); }
  WindowRecord* findByX(::Window xid) const;
  ::Window foreignWindow() const {
    return options_.foreignWindow != 0 ? static_cast<::Window>(options_.foreignWindow) : root_;
  }
  // Attributes of a window that is not ours; false when there is no such
  // window.
  bool foreignAttributes(ws::HWND hwnd, XWindowAttributes& attrs);

  // ---- x11_native.cpp: X windows and events
  ::Window createXWindow(::Window parent, int x, int y, int w, int h, bool overrideRedirect,
                         long events);
  void nameWindow(::Window xid, const std::string& resClass, const std::string& title);
  bool createChild(WindowRecord& rec, ws::HWND parent, int x, int y, int w, int h);
  void adopt(WindowRecord& rec, ::Window xid, int w, int h);
  bool createTopLevel(WindowRecord& rec, int x, int y, int w, int h);
  bool adoptForeign(WindowRecord& rec);
  void hideCursor(bool hide);
  void post(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam = 0, ws::LPARAM lParam = 0) {
    postMessage(hwnd, msg, wParam, lParam);
  }
  void readXEvents();
  static ws::WPARAM virtualKey(XKeyEvent& key);
  void translate(XEvent& e);
  void refuseSelection(const XSelectionRequestEvent& request);

  // ---- x11_image.cpp
  void releaseImage(WindowRecord& r);
  bool makeSharedImage(WindowRecord& r, int w, int h);
  bool makePlainImage(WindowRecord& r, int w, int h);
  bool ensureImage(WindowRecord& r);
  bool putPixels(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 const ws::PixelSurface& src, std::int32_t sx, std::int32_t sy);
  bool putShared(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 SharedBitmap& b, std::int32_t sx, std::int32_t sy);
  void completed(const XEvent& e);

  // ---- x11_grab.cpp
  std::unique_ptr<ws::Bitmap> grab(::Window xid);
  std::unique_ptr<ws::Bitmap> grabThroughXScreenSaver();

  Display* dpy_;
  plat::WindowSystemOptions options_;
  int screen_ = 0;
  ::Window root_ = 0;
  Visual* visual_;
  int depth_;
  Colormap colormap_ = 0;
  Atom wmProtocols_ = 0, wmDelete_ = 0, netWmName_ = 0, netWmPid_ = 0, utf8_ = 0;
  Cursor blankCursor_ = 0;
  bool shmUsable_ = false;
  int shmCompletion_ = 0;  // the event type of a finished shared put
  int randrEvents_ = -1;   // RandR's first event number; -1 without RandR 1.5
  // The monitors as last told; the server tells no event when a monitor is
  // set or deleted (xrandr --setmonitor), so they are asked for once a
  // second as well.
  std::vector<ws::Monitor> monitorsSeen_;
  std::uint64_t monitorsNext_ = 0;
  void displayChanged();
  std::unique_ptr<DpmsWatch> dpms_;  // the displays' power
  std::map<ShmSeg, SharedBitmap*> shared_;
  ::Window lockOwner_ = 0;  // owns the full-screen saver's selection
  std::unique_ptr<ws::Bitmap> desktop_;
};

}  // namespace x11plat
