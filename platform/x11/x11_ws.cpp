// The X11 window system: the seam's Win32 vocabulary translated to Xlib.
//
// Windows. Every window of ours that shows something is an X window and its
// handle is the X window id, so a handle on the command line (a foreign
// window) and our own handles are the same kind of number. Hidden message
// windows (timer components, the application window) have no X window;
// their handles lie above 2^32, where no X id can be.
//
// A top-level popup window (the full-screen saver's) is an override-redirect
// window that grabs keyboard and pointer when brought to the front and shows
// no cursor; any other top-level window (WS_OVERLAPPEDWINDOW) is an ordinary
// one that the window manager frames, with its close button as WM_CLOSE.
// Both carry WM_CLASS (the window class) and WM_NAME (the title), so another
// process finds them by class and title among the root's children, and both
// report every key, button and pointer movement: the saver decides what
// input means. A preview window is a child of the foreign window named on
// the command line and takes no input (input goes to the parent). With
// WindowSystemOptions::foreign, a top-level window is not made at all: the
// existing window named there (XScreenSaver's) is drawn into instead.
//
// The window model (classes, records, queue, timers, contexts) is the
// core's (platform/common/window_core.h); this backend makes the X windows
// behind the records and translates X events into posted messages. The
// message loop waits in poll() on the X connection and on an eventfd
// (posts from other threads, SIGTERM/SIGINT) with the time to the next
// window timer as the limit.
//
// Block copies to a window go through MIT-SHM when the server offers it
// (the segment is marked for removal as soon as the server has attached
// it, so nothing is left behind when the process is killed), else through
// XPutImage. RAINPOND_NO_SHM=1 in the environment asks for XPutImage
// always (to check that path, or for servers whose MIT-SHM misbehaves).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/deadline.h"
#include "platform/common/window_core.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"
#include "platform/ws.h"
#include "platform/x11/x11_dpms.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------- X errors
// Windows of other clients may vanish at any moment (a preview's parent,
// XScreenSaver's window); the errors that follow are expected and must not
// end the process. The handler only records them.
int g_errorCode = 0;

int recordError(Display*, XErrorEvent* e) {
  g_errorCode = e->error_code;
  return 0;
}

// Catches the errors of the requests made in its lifetime.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) : dpy_(dpy) {
    XSync(dpy_, False);
    g_errorCode = 0;
  }
  // Waits for the server and tells whether any request failed.
  bool failed() {
    XSync(dpy_, False);
    const bool f = g_errorCode != 0;
    g_errorCode = 0;
    return f;
  }

 private:
  Display* dpy_;
};

// ---------------------------------------------------------------- signals
// SIGTERM and SIGINT are taken from the start of the process on: the loop
// closes our windows through the normal path. When the process has not
// ended a short while after the signal (no loop running yet, the main
// thread busy, no window of ours), it ends there, with the code of an
// orderly close; a second signal ends it at once.
int g_wakeFd = -1;
volatile sig_atomic_t g_closeRequested = 0;
volatile sig_atomic_t g_signalled = 0;
constexpr suseconds_t kTerminationGraceUs = 500'000;

void onGraceOver(int) { ::_exit(0); }

void onTerminate(int) {
  const int saved = errno;
  if (g_signalled) ::_exit(0);
  g_signalled = 1;
  g_closeRequested = 1;
  itimerval grace{};
  grace.it_value.tv_usec = kTerminationGraceUs;
  ::setitimer(ITIMER_REAL, &grace, nullptr);
  if (g_wakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wakeFd, &one, sizeof one);
  }
  errno = saved;
}

void installSignalHandlers() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa {};
  sa.sa_handler = &onGraceOver;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = &onTerminate;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// ---------------------------------------------------------------- helpers
constexpr ws::HWND kFirstHiddenHandle = ws::HWND{1} << 32;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

ws::LPARAM pointParam(int x, int y) {
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x));
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(y));
  return static_cast<ws::LPARAM>(lo | (hi << 16));
}

bool standardMasks(const Visual* v) {
  return v->red_mask == 0xFF0000 && v->green_mask == 0x00FF00 && v->blue_mask == 0x0000FF;
}

// A visual our B,G,R,X pixels can be shown on as they are.
bool usableVisual(const Visual* v, int depth) {
  return v != nullptr && v->c_class == TrueColor && (depth == 24 || depth == 32) &&
         standardMasks(v);
}

int bitsPerPixelOf(Display* dpy, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
  int bpp = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
  }
  if (formats) XFree(formats);
  return bpp;
}

// A window of another program that our pixels can be put into as they are.
bool usableForeignVisual(Display* dpy, const XWindowAttributes& attrs) {
  return usableVisual(attrs.visual, attrs.depth) && bitsPerPixelOf(dpy, attrs.depth) == 32;
}

std::string hexId(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

// The full path of an executable found on PATH, or empty.
std::string findProgram(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string full = dir + "/" + name;
      struct stat st {};
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(full.c_str(), X_OK) == 0) {
        return full;
      }
    }
    start = end + 1;
  }
  return {};
}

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

class X11WindowSystem : public ws::core::WindowCore {
 public:
  X11WindowSystem(Display* dpy, Visual* visual, int depth, plat::WindowSystemOptions options)
      : dpy_(dpy), options_(std::move(options)), visual_(visual), depth_(depth) {
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    colormap_ = visual_ == DefaultVisual(dpy_, screen_)
                    ? DefaultColormap(dpy_, screen_)
                    : XCreateColormap(dpy_, root_, visual_, AllocNone);
    wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
    netWmPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);

    int major = 0, minor = 0;
    Bool pixmaps = False;
    shmUsable_ = XShmQueryVersion(dpy_, &major, &minor, &pixmaps) == True &&
                 ImageByteOrder(dpy_) == LSBFirst && std::getenv("RAINPOND_NO_SHM") == nullptr;
    if (shmUsable_) shmCompletion_ = XShmGetEventBase(dpy_) + ShmCompletion;

    // A cursor with no visible pixel.
    static const char empty[8] = {};
    Pixmap bits = XCreateBitmapFromData(dpy_, root_, empty, 8, 8);
    XColor black{};
    blankCursor_ = XCreatePixmapCursor(dpy_, bits, bits, &black, &black, 0, 0);
    XFreePixmap(dpy_, bits);

    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_wakeFd = wakeFd_;
    dpms_ = std::make_unique<x11plat::DpmsWatch>(dpy_);
  }

  // main never destroys the installed backend (the effect's components may
  // use it until the process ends); this is for a backend only probed or
  // tested, which may still have windows.
  ~X11WindowSystem() override {
    for (ws::HWND h : windowsInOrder()) {
      WindowRecord& r = *record(h);
      releaseImage(r);
      if (r.gc) XFreeGC(dpy_, r.gc);
    }
    while (!shared_.empty()) releaseShared(*shared_.begin()->second);
    if (g_wakeFd == wakeFd_) g_wakeFd = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    XCloseDisplay(dpy_);
  }

  // ---------------------------------------------------------------- classes
  ws::HWND findWindow(const std::string& cls, const std::string& title) override {
    ErrorTrap trap(dpy_);
    ::Window rootReturn = 0, parentReturn = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ws::HWND found = 0;
    if (XQueryTree(dpy_, root_, &rootReturn, &parentReturn, &children, &count)) {
      const std::string wanted = lower(cls);
      for (unsigned i = 0; i < count && found == 0; ++i) {
        XClassHint hint{};
        if (!XGetClassHint(dpy_, children[i], &hint)) continue;
        const bool classMatches = hint.res_class && lower(hint.res_class) == wanted;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!classMatches) continue;
        char* name = nullptr;
        if (XFetchName(dpy_, children[i], &name) && name) {
          if (title.empty() || title == name) found = children[i];
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    trap.failed();
    return found;
  }

  // ---------------------------------------------------------------- windows
  std::unique_ptr<ws::core::Window> newWindow(const ws::core::CreateArgs& args) override {
    auto rec = std::make_unique<WindowRecord>(args);
    if (args.parent == ws::HWND_MESSAGE) {
      rec->hwnd = nextHidden_++;
    } else if ((args.style & ws::WS_CHILD) != 0 && args.parent != 0) {
      if (!createChild(*rec, args.parent, args.x, args.y, args.w, args.h)) return nullptr;
    } else if (options_.foreign) {
      if (!adoptForeign(*rec)) return nullptr;
    } else {
      if (!createTopLevel(*rec, args.x, args.y, args.w, args.h)) return nullptr;
    }
    if (rec->xid != 0) installSignalHandlers();
    return rec;
  }

  void windowCreated(ws::core::Window& w) override {
    auto& r = static_cast<WindowRecord&>(w);
    if ((r.style & ws::WS_VISIBLE) != 0 && r.xid != 0 && !r.adopted) {
      if (r.parent == 0) {
        XMapRaised(dpy_, r.xid);
      } else {
        XMapWindow(dpy_, r.xid);
      }
    }
    XFlush(dpy_);
  }

  void releaseWindow(ws::core::Window& w) override {
    auto& r = static_cast<WindowRecord&>(w);
    releaseImage(r);
    if (r.xid != 0) {
      if (r.gc) XFreeGC(dpy_, r.gc);
      if (r.grabsInput) {
        XUngrabKeyboard(dpy_, CurrentTime);
        XUngrabPointer(dpy_, CurrentTime);
      }
      if (r.adopted) {
        if (!r.goneOnServer) {
          ErrorTrap trap(dpy_);
          XSelectInput(dpy_, r.xid, NoEventMask);
          trap.failed();
        }
      } else if (!r.goneOnServer) {
        ErrorTrap trap(dpy_);
        XDestroyWindow(dpy_, r.xid);
        trap.failed();
      }
    }
    XFlush(dpy_);
  }

  bool isWindow(ws::HWND hwnd) override {
    if (WindowCore::isWindow(hwnd)) return true;
    XWindowAttributes attrs;
    return foreignAttributes(hwnd, attrs);
  }

  bool getClientRect(ws::HWND hwnd, ws::Rect& out) override {
    if (WindowRecord* r = record(hwnd)) {
      out = ws::Rect{0, 0, r->width, r->height};
      return true;
    }
    XWindowAttributes attrs;
    if (!foreignAttributes(hwnd, attrs)) return false;
    out = ws::Rect{0, 0, attrs.width, attrs.height};
    return true;
  }

  ws::Point screenSize() override {
    const ws::Point screen{DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
    // Drawn into another program's window, the saver's screen is that window.
    if (options_.foreign) {
      XWindowAttributes attrs;
      if (foreignAttributes(foreignWindow(), attrs)) return {attrs.width, attrs.height};
    }
    return screen;
  }

  // One X screen spans every RandR monitor of it, from (0, 0): the full-screen
  // window over it covers them all. A foreign window keeps its own size.
  ws::Rect virtualScreen() override {
    const ws::Point s = screenSize();
    return {0, 0, s.x, s.y};
  }

  // ---------------------------------------------------------------- cursor
  ws::Point cursorPos() override {
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(dpy_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return {};
    return {rx, ry};
  }

  void setCursorNone() override { hideCursor(true); }
  void showCursor(bool show) override { hideCursor(!show); }

  ws::HWND foregroundWindow() override {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    return static_cast<ws::HWND>(focus);
  }

  void setForegroundWindow(ws::HWND hwnd) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr || r->xid == 0) return;
    if (!r->adopted) {
      ErrorTrap trap(dpy_);
      XRaiseWindow(dpy_, r->xid);
      if (r->grabsInput) {
        // Everything typed or clicked belongs to the saver while it runs.
        XSetInputFocus(dpy_, r->xid, RevertToParent, CurrentTime);
        XGrabKeyboard(dpy_, r->xid, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        XGrabPointer(dpy_, r->xid, True, ButtonPressMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, blankCursor_, CurrentTime);
      } else {
        XSetInputFocus(dpy_, r->xid, RevertToParent, CurrentTime);
      }
      trap.failed();  // focus on a window the manager has not mapped yet
    }
    if (!r->active) {
      r->active = true;
      r->proc(hwnd, ws::WM_ACTIVATE, ws::WA_ACTIVE, 0);
    }
  }

  void setTopMost(ws::HWND hwnd, bool topMost) override {
    WindowRecord* r = record(hwnd);
    if (r == nullptr || r->xid == 0 || r->adopted) return;
    if (topMost) XRaiseWindow(dpy_, r->xid);
    XFlush(dpy_);
  }

  // A selection of the screen, owned by a window of ours, marks the
  // running full-screen saver (as X screen savers mark theirs). The server
  // is grabbed while the selection is looked at and taken, so two savers
  // starting at once cannot both find it free. The server ends the
  // ownership when our connection closes, however the process ends.
  bool acquireSaverLock() override {
    if (lockOwner_ != 0) return true;
    const std::string name = "_RAINPOND_SAVER_S" + std::to_string(screen_);
    const Atom selection = XInternAtom(dpy_, name.c_str(), False);
    const ::Window owner = XCreateWindow(dpy_, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                         CopyFromParent, 0, nullptr);
    XGrabServer(dpy_);
    bool taken = false;
    if (XGetSelectionOwner(dpy_, selection) == None) {
      XSetSelectionOwner(dpy_, selection, owner, CurrentTime);
      taken = XGetSelectionOwner(dpy_, selection) == owner;
    }
    XUngrabServer(dpy_);
    if (!taken) {
      XDestroyWindow(dpy_, owner);
      XFlush(dpy_);
      return false;
    }
    XFlush(dpy_);
    lockOwner_ = owner;
    return true;
  }

  // ---------------------------------------------------------------- drawing
  ws::HDC desktopDC() override {
    std::unique_ptr<ws::Bitmap> shot;
    if (options_.foreign && foreignWindow() != root_) {
      shot = grabThroughXScreenSaver();
    }
    if (!shot) shot = grab(root_);
    if (!shot) {
      const ws::Point s{DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)};
      shot = ws::core::makeMemoryBitmap(s.x, s.y, 32);
    }
    desktop_ = std::move(shot);
    return desktop_->dc();
  }

  bool bitBlt(ws::HDC dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
              ws::HDC src, std::int32_t sx, std::int32_t sy) override {
    if (dst == nullptr || src == nullptr) return false;
    if (const auto* shared = dynamic_cast<const SharedDC*>(src)) {
      auto* r = static_cast<WindowRecord*>(windowOf(dst));
      if (r != nullptr && r->xid != 0 && shared->bitmap.image != nullptr &&
          r->depth == shared->bitmap.image->depth && r->depth != 32)
        return putShared(*r, x, y, w, h, shared->bitmap, sx, sy);
    }
    ws::PixelSurface from;
    std::unique_ptr<ws::Bitmap> readBack;
    if (!src->memory(from)) {
      auto* r = static_cast<WindowRecord*>(windowOf(src));
      if (r == nullptr || r->xid == 0) return false;
      readBack = grab(r->xid);
      if (!readBack) return false;
      from = readBack->surface();
    }
    ws::PixelSurface to;
    if (dst->memory(to)) {
      ws::copyPixels(to, x, y, w, h, from, sx, sy);
      return true;
    }
    auto* r = static_cast<WindowRecord*>(windowOf(dst));
    if (r == nullptr) return false;
    return putPixels(*r, x, y, w, h, from, sx, sy);
  }

  std::unique_ptr<ws::Bitmap> createBitmap(std::int32_t w, std::int32_t h, int bpp) override {
    if (bpp == 32 && shmUsable_ && w >= 0 && h >= 0) {
      auto bitmap = std::make_unique<SharedBitmap>(*this);
      if (attachShared(*bitmap, w, h)) return bitmap;
    }
    return ws::core::makeMemoryBitmap(w, h, bpp);
  }

  // ---------------------------------------------------------------- shared bitmaps
  // A fresh segment of w x h pixels (zero) for the bitmap, its old one
  // released. False when the server or the system refuses one.
  bool attachShared(SharedBitmap& b, std::int32_t w, std::int32_t h) {
    releaseShared(b);
    b.owner = this;
    const unsigned iw = static_cast<unsigned>(std::max(w, 1));
    const unsigned ih = static_cast<unsigned>(std::max(h, 1));
    XImage* img = XShmCreateImage(dpy_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                                  &b.shm, iw, ih);
    if (img == nullptr) return false;
    const std::size_t bytes = static_cast<std::size_t>(img->bytes_per_line) * ih;
    if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst ||
        img->bytes_per_line != static_cast<int>(4 * iw)) {
      XDestroyImage(img);
      return false;
    }
    b.shm.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (b.shm.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    void* addr = ::shmat(b.shm.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      ::shmctl(b.shm.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);
      return false;
    }
    b.shm.shmaddr = static_cast<char*>(addr);
    b.shm.readOnly = True;
    img->data = b.shm.shmaddr;
    ErrorTrap trap(dpy_);
    XShmAttach(dpy_, &b.shm);
    const bool failed = trap.failed();
    // Gone with the last detach, whatever becomes of this process.
    ::shmctl(b.shm.shmid, IPC_RMID, nullptr);
    if (failed) {
      ::shmdt(addr);
      img->data = nullptr;
      XDestroyImage(img);
      b.shm = XShmSegmentInfo{};
      return false;
    }
    b.image = img;
    b.width_ = w;
    b.height_ = h;
    b.outstanding = 0;
    shared_[b.shm.shmseg] = &b;
    return true;
  }

  void releaseShared(SharedBitmap& b) {
    if (b.image == nullptr) return;
    settleShared(b);
    shared_.erase(b.shm.shmseg);
    XShmDetach(dpy_, &b.shm);
    XSync(dpy_, False);
    ::shmdt(b.shm.shmaddr);
    b.image->data = nullptr;  // not Xlib's to free
    XDestroyImage(b.image);
    b.image = nullptr;
    b.shm = XShmSegmentInfo{};
    b.width_ = b.height_ = 0;
    b.owner = nullptr;
  }

  // Returns once the server has read the bitmap for every put of it. The
  // completion is normally in long before the next frame; only when it is
  // not does this cost a round trip.
  void settleShared(SharedBitmap& b) {
    if (b.outstanding == 0) return;
    XEvent e;
    while (b.outstanding > 0 && XCheckTypedEvent(dpy_, shmCompletion_, &e)) completed(e);
    if (b.outstanding > 0) {
      // Requests are carried out in order: once the server answers, every
      // put before has been read (a put to a vanished window sends no
      // completion at all).
      XSync(dpy_, False);
      while (XCheckTypedEvent(dpy_, shmCompletion_, &e)) completed(e);
      b.outstanding = 0;
    }
  }

  void completed(const XEvent& e) {
    const auto& done = reinterpret_cast<const XShmCompletionEvent&>(e);
    const auto it = shared_.find(done.shmseg);
    if (it != shared_.end() && it->second->outstanding > 0) --it->second->outstanding;
  }

  // X has no message box of its own: the text goes where the options say.
  void messageBox(const std::string& text, const std::string& caption) override {
    if (options_.showText) options_.showText(text, caption);
  }

  std::uint64_t tickCount() override { return ws::core::steadyMilliseconds(); }

 private:
  WindowRecord* record(ws::HWND hwnd) const { return static_cast<WindowRecord*>(find(hwnd)); }

  WindowRecord* findByX(::Window xid) const {
    if (xid == 0) return nullptr;
    for (ws::HWND h : windowsInOrder()) {
      WindowRecord* r = record(h);
      if (r->xid == xid) return r;
    }
    return nullptr;
  }

  ::Window foreignWindow() const {
    return options_.foreignWindow != 0 ? static_cast<::Window>(options_.foreignWindow) : root_;
  }

  // Attributes of a window that is not ours; false when there is no such
  // window.
  bool foreignAttributes(ws::HWND hwnd, XWindowAttributes& attrs) {
    if (hwnd == 0 || hwnd >= kFirstHiddenHandle) return false;
    ErrorTrap trap(dpy_);
    const Status ok = XGetWindowAttributes(dpy_, static_cast<::Window>(hwnd), &attrs);
    return !trap.failed() && ok != 0;
  }

  ::Window newWindow(::Window parent, int x, int y, int w, int h, bool overrideRedirect,
                     long events) {
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(dpy_, screen_);
    a.border_pixel = 0;
    a.colormap = colormap_;
    a.override_redirect = overrideRedirect ? True : False;
    a.event_mask = events;
    const unsigned long mask =
        CWBackPixel | CWBorderPixel | CWColormap | CWOverrideRedirect | CWEventMask;
    return XCreateWindow(dpy_, parent, x, y, static_cast<unsigned>(std::max(w, 1)),
                         static_cast<unsigned>(std::max(h, 1)), 0, depth_, InputOutput, visual_,
                         mask, &a);
  }

  void nameWindow(::Window xid, const std::string& resClass, const std::string& title) {
    XClassHint hint{};
    std::string resName = "rainpond";
    hint.res_name = resName.data();
    std::string cls = resClass;
    hint.res_class = cls.data();
    XSetClassHint(dpy_, xid, &hint);
    XStoreName(dpy_, xid, title.c_str());
    XChangeProperty(dpy_, xid, netWmName_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(dpy_, xid, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }

  // A preview: a child of a window that may belong to anyone and may be
  // gone already.
  bool createChild(WindowRecord& rec, ws::HWND parent, int x, int y, int w, int h) {
    ::Window parentX = 0;
    if (WindowRecord* p = record(parent)) {
      parentX = p->xid;
    } else {
      XWindowAttributes attrs;
      if (!foreignAttributes(parent, attrs)) return false;
      parentX = static_cast<::Window>(parent);
    }
    if (parentX == 0) return false;
    ErrorTrap trap(dpy_);
    const ::Window xid = newWindow(parentX, x, y, w, h, false, StructureNotifyMask);
    if (trap.failed() || xid == 0) return false;
    adopt(rec, xid, w, h);
    return true;
  }

  // Fills a record for a window just made on the server.
  void adopt(WindowRecord& rec, ::Window xid, int w, int h) {
    rec.xid = xid;
    rec.hwnd = static_cast<ws::HWND>(xid);
    rec.width = std::max(w, 1);
    rec.height = std::max(h, 1);
    rec.visual = visual_;
    rec.depth = depth_;
    rec.gc = XCreateGC(dpy_, xid, 0, nullptr);
  }

  // A popup is the window manager's business as little as possible: it is
  // placed over everything and takes the input itself. Any other top-level
  // window is an ordinary, managed one.
  bool createTopLevel(WindowRecord& rec, int x, int y, int w, int h) {
    const bool popup = (rec.style & ws::WS_POPUP) != 0;
    const long input = KeyPressMask | ButtonPressMask | PointerMotionMask;
    ErrorTrap trap(dpy_);
    const ::Window xid =
        newWindow(root_, x, y, w, h, popup, StructureNotifyMask | FocusChangeMask | input);
    if (trap.failed() || xid == 0) return false;
    adopt(rec, xid, w, h);
    rec.takesInput = true;
    nameWindow(xid, rec.cls, rec.title);
    if (popup) {
      rec.grabsInput = true;
      XDefineCursor(dpy_, xid, blankCursor_);
    } else {
      Atom protocols[] = {wmDelete_};
      XSetWMProtocols(dpy_, xid, protocols, 1);
    }
    return true;
  }

  // XScreenSaver's window (or the root): drawn into as it is.
  bool adoptForeign(WindowRecord& rec) {
    const ::Window xid = foreignWindow();
    if (findByX(xid) != nullptr) return false;
    XWindowAttributes attrs;
    if (!foreignAttributes(static_cast<ws::HWND>(xid), attrs)) return false;
    // openX11 has said why already, unless the window changed since.
    if (!usableForeignVisual(dpy_, attrs)) return false;
    ErrorTrap trap(dpy_);
    XSelectInput(dpy_, xid, StructureNotifyMask);
    const GC gc = XCreateGC(dpy_, xid, 0, nullptr);
    if (trap.failed()) {
      if (gc) XFreeGC(dpy_, gc);
      return false;
    }
    rec.xid = xid;
    rec.hwnd = static_cast<ws::HWND>(xid);
    rec.adopted = true;
    rec.width = attrs.width;
    rec.height = attrs.height;
    rec.visual = attrs.visual;
    rec.depth = attrs.depth;
    rec.gc = gc;
    return true;
  }

  void hideCursor(bool hide) {
    for (ws::HWND h : windowsInOrder()) {
      const WindowRecord* r = record(h);
      if (r->xid == 0 || r->adopted || r->parent != 0) continue;
      if (hide) {
        XDefineCursor(dpy_, r->xid, blankCursor_);
      } else {
        XUndefineCursor(dpy_, r->xid);
      }
    }
    XFlush(dpy_);
  }

  // ---------------------------------------------------------------- loop
  // The time to the next timer, or until a post, X event or signal.
  Wake wait(const ws::core::Deadline* next) override {
    const std::uint64_t now = tickCount();
    if (next != nullptr && next->due <= now) return Wake::Timer;
    int timeout = -1;
    if (next != nullptr) {
      timeout = static_cast<int>(std::min<std::uint64_t>(next->due - now, 60'000));
    }
    // The displays' power is asked for between timers too.
    if (const int dpms = dpms_->nextIn(now); dpms >= 0 && (timeout < 0 || dpms < timeout))
      timeout = dpms;
    waitForWork(timeout);
    return Wake::Again;
  }

  void pump() override {
    takeSignals();
    readXEvents();
    bool on = true;
    if (dpms_->changed(tickCount(), on)) {
      for (ws::HWND h : windowsInOrder()) {
        const WindowRecord* r = record(h);
        if (r->xid != 0 && !r->destroying)
          post(h, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE,
               on ? ws::kDisplaysOn : ws::kDisplaysOff);
      }
    }
  }

  void posted() override { wake(); }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void waitForWork(int timeoutMs) {
    XFlush(dpy_);
    if (XPending(dpy_) > 0) return;
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeoutMs);
    if (n > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
    }
  }

  // SIGTERM and SIGINT close our windows through the normal path.
  void takeSignals() {
    if (!g_closeRequested) return;
    g_closeRequested = 0;
    bool any = false;
    for (ws::HWND h : windowsInOrder()) {
      const WindowRecord* r = record(h);
      if (r->xid == 0 || r->destroying) continue;
      postMessage(h, ws::WM_CLOSE, 0, 0);
      any = true;
    }
    if (!any) postQuitMessage(0);
  }

  void post(ws::HWND hwnd, ws::UINT msg, ws::WPARAM wParam = 0, ws::LPARAM lParam = 0) {
    postMessage(hwnd, msg, wParam, lParam);
  }

  void readXEvents() {
    while (XPending(dpy_) > 0) {
      XEvent e;
      XNextEvent(dpy_, &e);
      translate(e);
    }
  }

  static ws::WPARAM virtualKey(XKeyEvent& key) {
    KeySym sym = NoSymbol;
    char text[8];
    XLookupString(&key, text, sizeof text, &sym, nullptr);
    if (sym == XK_Escape) return ws::VK_ESCAPE;
    if (sym >= XK_a && sym <= XK_z) return static_cast<ws::WPARAM>(sym - XK_a + 'A');
    if (sym >= XK_A && sym <= XK_Z) return static_cast<ws::WPARAM>(sym - XK_A + 'A');
    if (sym >= XK_0 && sym <= XK_9) return static_cast<ws::WPARAM>(sym);
    if (sym == XK_space) return ws::VK_SPACE;
    return static_cast<ws::WPARAM>(key.keycode) | 0x10000;
  }

  void translate(XEvent& e) {
    if (shmCompletion_ != 0 && e.type == shmCompletion_) {
      completed(e);
      return;
    }
    if (e.type == SelectionRequest) {
      refuseSelection(e.xselectionrequest);
      return;
    }
    WindowRecord* r = findByX(e.xany.window);
    if (e.type == DestroyNotify) {
      r = findByX(e.xdestroywindow.window);
      if (r != nullptr && !r->destroying) {
        r->goneOnServer = true;
        destroyWindow(r->hwnd);
      }
      return;
    }
    if (r == nullptr || r->destroying) return;
    const ws::HWND h = r->hwnd;
    switch (e.type) {
      case KeyPress:
        if (!r->takesInput) return;
        post(h, ws::WM_KEYDOWN, virtualKey(e.xkey));
        return;
      case ButtonPress: {
        if (!r->takesInput) return;
        const ws::LPARAM at = pointParam(e.xbutton.x, e.xbutton.y);
        switch (e.xbutton.button) {
          case Button1:
            post(h, ws::WM_LBUTTONDOWN, 0, at);
            break;
          case Button2:
            post(h, ws::WM_MBUTTONDOWN, 0, at);
            break;
          case Button3:
            post(h, ws::WM_RBUTTONDOWN, 0, at);
            break;
          default:
            break;  // the wheel and further buttons mean nothing here
        }
        return;
      }
      case MotionNotify:
        if (!r->takesInput) return;
        post(h, ws::WM_MOUSEMOVE, 0, pointParam(e.xmotion.x, e.xmotion.y));
        return;
      case MapNotify:
        post(h, ws::WM_SHOWWINDOW, 1);
        return;
      case UnmapNotify:
        post(h, ws::WM_SHOWWINDOW, 0);
        return;
      case FocusIn:
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) return;
        if (e.xfocus.detail == NotifyPointer || r->active) return;
        r->active = true;
        post(h, ws::WM_ACTIVATE, ws::WA_ACTIVE);
        return;
      case FocusOut:
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) return;
        if (e.xfocus.detail == NotifyPointer || !r->active) return;
        r->active = false;
        post(h, ws::WM_ACTIVATE, ws::WA_INACTIVE);
        return;
      case ConfigureNotify:
        if (e.xconfigure.width != r->width || e.xconfigure.height != r->height) {
          r->width = e.xconfigure.width;
          r->height = e.xconfigure.height;
          post(h, ws::WM_SIZE, 0, pointParam(r->width, r->height));
        }
        return;
      case ClientMessage:
        if (e.xclient.message_type == wmProtocols_ && e.xclient.format == 32 &&
            static_cast<Atom>(e.xclient.data.l[0]) == wmDelete_) {
          post(h, ws::WM_CLOSE);
        }
        return;
      default:
        return;
    }
  }

  // The saver's selection is a mark, not data: whoever asks for its
  // contents is told there are none.
  void refuseSelection(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = None;
    reply.xselection.time = request.time;
    ErrorTrap trap(dpy_);
    XSendEvent(dpy_, request.requestor, False, NoEventMask, &reply);
    trap.failed();
  }

  // ---------------------------------------------------------------- pixels
  void releaseImage(WindowRecord& r) {
    PutImage& p = r.put;
    if (p.image == nullptr) return;
    if (p.shared) {
      XShmDetach(dpy_, &p.shm);
      XSync(dpy_, False);
      ::shmdt(p.shm.shmaddr);
    }
    p.image->data = nullptr;  // not Xlib's to free
    XDestroyImage(p.image);
    p = PutImage{};
  }

  bool makeSharedImage(WindowRecord& r, int w, int h) {
    PutImage& p = r.put;
    XImage* img = XShmCreateImage(dpy_, r.visual, static_cast<unsigned>(r.depth), ZPixmap, nullptr,
                                  &p.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (img == nullptr) return false;
    if (img->bits_per_pixel != 32 || img->byte_order != LSBFirst) {
      XDestroyImage(img);
      return false;
    }
    const std::size_t bytes =
        static_cast<std::size_t>(img->bytes_per_line) * static_cast<std::size_t>(h);
    p.shm.shmid = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (p.shm.shmid < 0) {
      XDestroyImage(img);
      return false;
    }
    void* addr = ::shmat(p.shm.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      ::shmctl(p.shm.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);
      return false;
    }
    p.shm.shmaddr = static_cast<char*>(addr);
    p.shm.readOnly = False;
    img->data = p.shm.shmaddr;
    ErrorTrap trap(dpy_);
    XShmAttach(dpy_, &p.shm);
    const bool failed = trap.failed();
    // From here on the segment goes away with the last detach, whatever
    // becomes of this process.
    ::shmctl(p.shm.shmid, IPC_RMID, nullptr);
    if (failed) {
      ::shmdt(addr);
      img->data = nullptr;
      XDestroyImage(img);
      p = PutImage{};
      return false;
    }
    p.image = img;
    p.shared = true;
    p.width = w;
    p.height = h;
    return true;
  }

  bool makePlainImage(WindowRecord& r, int w, int h) {
    PutImage& p = r.put;
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    p.plain.assign(stride * static_cast<std::size_t>(h), 0);
    XImage* img = XCreateImage(dpy_, r.visual, static_cast<unsigned>(r.depth), ZPixmap, 0,
                               reinterpret_cast<char*>(p.plain.data()), static_cast<unsigned>(w),
                               static_cast<unsigned>(h), 32, static_cast<int>(stride));
    if (img == nullptr) return false;
    img->byte_order = LSBFirst;
    img->bitmap_bit_order = LSBFirst;
    if (img->bits_per_pixel != 32) {
      img->data = nullptr;
      XDestroyImage(img);
      return false;
    }
    p.image = img;
    p.shared = false;
    p.width = w;
    p.height = h;
    return true;
  }

  bool ensureImage(WindowRecord& r) {
    const int w = std::max(r.width, 1);
    const int h = std::max(r.height, 1);
    if (r.put.image != nullptr && r.put.width >= w && r.put.height >= h) return true;
    releaseImage(r);
    if (shmUsable_) {
      if (makeSharedImage(r, w, h)) return true;
      shmUsable_ = false;  // the server cannot reach our memory: plain requests
    }
    return makePlainImage(r, w, h);
  }

  bool putPixels(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 const ws::PixelSurface& src, std::int32_t sx, std::int32_t sy) {
    if (r.xid == 0 || r.goneOnServer) return false;
    ws::ClippedCopy c;
    if (!ws::clipCopy(r.width, r.height, src.width, src.height, x, y, w, h, sx, sy, c)) {
      return true;
    }
    if (!ensureImage(r)) return false;

    XImage* img = r.put.image;
    ws::PixelSurface stage;
    stage.bits = reinterpret_cast<std::uint8_t*>(img->data);
    stage.pitch = img->bytes_per_line;
    stage.width = r.put.width;
    stage.height = r.put.height;
    stage.bpp = 32;
    const std::int32_t iw = c.w;
    const std::int32_t ih = c.h;
    ws::copyPixels(stage, 0, 0, iw, ih, src, c.sx, c.sy);
    if (r.depth == 32) {
      // An ARGB visual: make every pixel opaque.
      for (std::int32_t row = 0; row < ih; ++row) {
        std::uint8_t* p = stage.row(row);
        for (std::int32_t col = 0; col < iw; ++col) p[col * 4 + 3] = 0xFF;
      }
    }
    const int tx = c.x;
    const int ty = c.y;
    if (r.put.shared) {
      XShmPutImage(dpy_, r.xid, r.gc, img, 0, 0, tx, ty, static_cast<unsigned>(iw),
                   static_cast<unsigned>(ih), False);
      // The server reads the segment while drawing: wait before the next
      // frame writes into it.
      XSync(dpy_, False);
    } else {
      XPutImage(dpy_, r.xid, r.gc, img, 0, 0, tx, ty, static_cast<unsigned>(iw),
                static_cast<unsigned>(ih));
      XFlush(dpy_);
    }
    return true;
  }

  bool putShared(WindowRecord& r, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 SharedBitmap& b, std::int32_t sx, std::int32_t sy) {
    if (r.xid == 0 || r.goneOnServer) return false;
    ws::ClippedCopy c;
    if (!ws::clipCopy(r.width, r.height, b.width_, b.height_, x, y, w, h, sx, sy, c)) return true;
    XShmPutImage(dpy_, r.xid, r.gc, b.image, c.sx, c.sy, c.x, c.y, static_cast<unsigned>(c.w),
                 static_cast<unsigned>(c.h), True);
    ++b.outstanding;
    XFlush(dpy_);
    return true;
  }

  // The pixels of a window (the root: the whole screen) as a 32 bpp bitmap.
  std::unique_ptr<ws::Bitmap> grab(::Window xid) {
    XWindowAttributes attrs;
    if (!foreignAttributes(static_cast<ws::HWND>(xid), attrs)) return nullptr;
    if (attrs.map_state != IsViewable && xid != root_) return nullptr;
    ErrorTrap trap(dpy_);
    XImage* img = XGetImage(dpy_, xid, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (trap.failed() || img == nullptr) {
      if (img) XDestroyImage(img);
      return nullptr;
    }
    auto bitmap = ws::core::makeMemoryBitmap(attrs.width, attrs.height, 32);
    const unsigned long rm = img->red_mask, gm = img->green_mask, bm = img->blue_mask;
    auto shiftOf = [](unsigned long m) {
      int s = 0;
      while (m != 0 && (m & 1) == 0) {
        m >>= 1;
        ++s;
      }
      return s;
    };
    auto scale = [](unsigned long v, unsigned long m, int shift) -> std::uint8_t {
      const unsigned long max = m >> shift;
      if (max == 0) return 0;
      return static_cast<std::uint8_t>(((v & m) >> shift) * 255 / max);
    };
    const int rs = shiftOf(rm), gs = shiftOf(gm), bs = shiftOf(bm);
    const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && rm == 0xFF0000 &&
                      gm == 0xFF00 && bm == 0xFF;
    for (int row = 0; row < attrs.height; ++row) {
      std::uint8_t* out = bitmap->scanLine(row);
      if (fast) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(img->data) +
                         static_cast<std::ptrdiff_t>(row) * img->bytes_per_line;
        for (int col = 0; col < attrs.width; ++col) {
          out[col * 4 + 0] = in[col * 4 + 0];
          out[col * 4 + 1] = in[col * 4 + 1];
          out[col * 4 + 2] = in[col * 4 + 2];
          out[col * 4 + 3] = 0;
        }
        continue;
      }
      for (int col = 0; col < attrs.width; ++col) {
        const unsigned long v = XGetPixel(img, col, row);
        out[col * 4 + 0] = scale(v, bm, bs);
        out[col * 4 + 1] = scale(v, gm, gs);
        out[col * 4 + 2] = scale(v, rm, rs);
        out[col * 4 + 3] = 0;
      }
    }
    XDestroyImage(img);
    return bitmap;
  }

  // Under XScreenSaver the screen is covered already; its helper puts the
  // desktop it saved (or whatever the user chose) into our window.
  std::unique_ptr<ws::Bitmap> grabThroughXScreenSaver() {
    const std::string helper = findProgram("xscreensaver-getimage");
    if (helper.empty()) return nullptr;
    const std::string id = hexId(foreignWindow());
    char* argv[] = {const_cast<char*>("xscreensaver-getimage"), const_cast<char*>(id.c_str()),
                    nullptr};
    // The helper works on our display, whatever $DISPLAY says.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("DISPLAY=") + DisplayString(dpy_));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    XSync(dpy_, False);
    pid_t pid = 0;
    if (::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      return nullptr;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return nullptr;
    return grab(foreignWindow());
  }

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
  std::map<ShmSeg, SharedBitmap*> shared_;
  int wakeFd_ = -1;
  std::unique_ptr<x11plat::DpmsWatch> dpms_;
  ::Window lockOwner_ = 0;  // owns the full-screen saver's selection

  ws::HWND nextHidden_ = kFirstHiddenHandle;
  std::unique_ptr<ws::Bitmap> desktop_;
};

SharedBitmap::~SharedBitmap() {
  if (owner != nullptr) owner->releaseShared(*this);
}

std::uint8_t* SharedBitmap::scanLine(std::int32_t y) {
  if (image == nullptr) return nullptr;  // a resize that failed
  if (owner != nullptr) owner->settleShared(*this);
  return reinterpret_cast<std::uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(y) * 4 * width_;
}

void SharedBitmap::resize(std::int32_t w, std::int32_t h) {
  if (w < 0 || h < 0) throw plat::Error("a bitmap cannot have a negative size");
  if (owner == nullptr || !owner->attachShared(*this, w, h))
    throw plat::Error("cannot make a shared bitmap of that size");
}

bool SharedDC::memory(ws::PixelSurface& out) const {
  out = ws::PixelSurface{};
  if (bitmap.image == nullptr) return true;  // no pixels: nothing to copy
  if (bitmap.owner != nullptr) bitmap.owner->settleShared(bitmap);
  out.bits = reinterpret_cast<std::uint8_t*>(bitmap.image->data);
  out.pitch = 4 * std::ptrdiff_t(bitmap.width_);
  out.width = bitmap.width_;
  out.height = bitmap.height_;
  out.bpp = 32;
  return true;
}

// The visual for our own windows: the default one when it fits, else any
// TrueColor visual of 24 (then 32) bits with the usual channel masks.
bool chooseVisual(Display* dpy, Visual*& visual, int& depth) {
  const int screen = DefaultScreen(dpy);
  Visual* def = DefaultVisual(dpy, screen);
  const int defDepth = DefaultDepth(dpy, screen);
  if (usableVisual(def, defDepth) && bitsPerPixelOf(dpy, defDepth) == 32) {
    visual = def;
    depth = defDepth;
    return true;
  }
  for (int d : {24, 32}) {
    XVisualInfo info{};
    if (XMatchVisualInfo(dpy, screen, d, TrueColor, &info) && usableVisual(info.visual, d) &&
        bitsPerPixelOf(dpy, d) == 32) {
      visual = info.visual;
      depth = d;
      return true;
    }
  }
  return false;
}

// True when `name` is a display on this machine whose server socket exists.
bool localServerExists(const char* name) {
  std::string text = name;
  if (text.rfind("unix:", 0) == 0) text = text.substr(4);
  if (text.empty() || text[0] != ':') return false;
  std::string number;
  for (std::size_t i = 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number += text[i];
  }
  if (number.empty()) return false;
  struct stat st {};
  return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::unique_ptr<ws::WindowSystem> linuxplat::openX11(const plat::WindowSystemOptions& options,
                                                     std::string& why) {
  const char* name = !options.display.empty() ? options.display.c_str() : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    why = "DISPLAY is not set (no X display to show the saver on)";
    return nullptr;
  }
  Display* dpy = XOpenDisplay(name);
  // A local server that is there but busy refuses connections for a moment
  // (its backlog is full); ask again for a little while before giving up.
  for (int attempt = 0; dpy == nullptr && attempt < 50 && localServerExists(name); ++attempt) {
    ::usleep(20'000);
    dpy = XOpenDisplay(name);
  }
  if (dpy == nullptr) {
    why = std::string("cannot connect to the X display \"") + name + "\"";
    return nullptr;
  }
  Visual* visual = nullptr;
  int depth = 0;
  if (!chooseVisual(dpy, visual, depth)) {
    why = std::string("the X display \"") + name +
          "\" offers no TrueColor visual of 24 or 32 bits per pixel, which the saver needs";
    XCloseDisplay(dpy);
    return nullptr;
  }
  XSetErrorHandler(&recordError);
  if (options.foreign && options.foreignWindow != 0) {
    // A window that is gone is not an error here: the run then ends quietly
    // when its window cannot be made, as a preview of a gone window does.
    const auto xid = static_cast<::Window>(options.foreignWindow);
    ErrorTrap trap(dpy);
    XWindowAttributes attrs;
    const bool exists = XGetWindowAttributes(dpy, xid, &attrs) != 0;
    if (!trap.failed() && exists && !usableForeignVisual(dpy, attrs)) {
      why = "window " + hexId(xid) + " does not use a TrueColor visual of 24 or 32 bits";
      XCloseDisplay(dpy);
      return nullptr;
    }
  }
  return std::make_unique<X11WindowSystem>(dpy, visual, depth, options);
}

void plat::takeTerminationSignals() { installSignalHandlers(); }

void linuxplat::setTerminationWakeFd(int fd) { g_wakeFd = fd; }

bool linuxplat::takeTerminationRequest() {
  if (!g_closeRequested) return false;
  g_closeRequested = 0;
  return true;
}
