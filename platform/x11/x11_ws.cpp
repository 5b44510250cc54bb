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
// behind the records and translates X events into posted messages
// (x11_native.cpp). The message loop waits in poll() on the X connection
// and on an eventfd (posts from other threads, SIGTERM/SIGINT) with the
// time to the next window timer as the limit (platform/linux/poll_core.h).
//
// Block copies to a window (x11_image.cpp) go through MIT-SHM when the
// server offers it
// (the segment is marked for removal as soon as the server has attached
// it, so nothing is left behind when the process is killed), else through
// XPutImage. RAINPOND_NO_SHM=1 in the environment asks for XPutImage
#include "platform/x11/x11_ws.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "platform/process.h"

namespace x11plat {

X11WindowSystem::X11WindowSystem(Display* dpy, Visual* visual, int depth,
                                 plat::WindowSystemOptions options)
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

  dpms_ = std::make_unique<DpmsWatch>(dpy_);

  // Monitors that come, go or change: told as WM_DISPLAYCHANGE.
  int randrError = 0;
  major = minor = 0;
  if (XRRQueryExtension(dpy_, &randrEvents_, &randrError) &&
      XRRQueryVersion(dpy_, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
    XRRSelectInput(dpy_, root_, RRScreenChangeNotifyMask);
    if (!options_.foreign) monitorsSeen_ = monitors();  // as the run starts
  } else {
    randrEvents_ = -1;
  }
}

X11WindowSystem::~X11WindowSystem() {
  for (ws::HWND h : windowsInOrder()) {
    WindowRecord& r = *record(h);
    releaseImage(r);
    if (r.gc) XFreeGC(dpy_, r.gc);
  }
  while (!shared_.empty()) releaseShared(*shared_.begin()->second);
  XCloseDisplay(dpy_);
}

// ---------------------------------------------------------------- classes
ws::HWND X11WindowSystem::findWindow(const std::string& cls, const std::string& title) {
  ErrorTrap trap(dpy_);
  ::Window rootReturn = 0, parentReturn = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  ws::HWND found = 0;
  if (XQueryTree(dpy_, root_, &rootReturn, &parentReturn, &children, &count)) {
    const std::string wanted = plat::asciiLower(cls);
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XClassHint hint{};
      if (!XGetClassHint(dpy_, children[i], &hint)) continue;
      const bool classMatches = hint.res_class && plat::asciiLower(hint.res_class) == wanted;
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
std::unique_ptr<ws::core::Window> X11WindowSystem::newWindow(const ws::core::CreateArgs& args) {
  auto rec = std::make_unique<WindowRecord>(args);
  if (args.parent == ws::HWND_MESSAGE) {
    rec->hwnd = newHiddenHandle();
  } else if ((args.style & ws::WS_CHILD) != 0 && args.parent != 0) {
    if (!createChild(*rec, args.parent, args.x, args.y, args.w, args.h)) return nullptr;
  } else if (options_.foreign) {
    if (!adoptForeign(*rec)) return nullptr;
  } else {
    if (!createTopLevel(*rec, args.x, args.y, args.w, args.h)) return nullptr;
  }
  if (rec->xid != 0) plat::takeTerminationSignals();
  return rec;
}

void X11WindowSystem::windowCreated(ws::core::Window& w) {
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

void X11WindowSystem::releaseWindow(ws::core::Window& w) {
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

bool X11WindowSystem::isWindow(ws::HWND hwnd) {
  if (WindowCore::isWindow(hwnd)) return true;
  XWindowAttributes attrs;
  return foreignAttributes(hwnd, attrs);
}

bool X11WindowSystem::getClientRect(ws::HWND hwnd, ws::Rect& out) {
  if (WindowRecord* r = record(hwnd)) {
    out = ws::Rect{0, 0, r->width, r->height};
    return true;
  }
  XWindowAttributes attrs;
  if (!foreignAttributes(hwnd, attrs)) return false;
  out = ws::Rect{0, 0, attrs.width, attrs.height};
  return true;
}

ws::Point X11WindowSystem::screenSize() {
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
ws::Rect X11WindowSystem::virtualScreen() {
  const ws::Point s = screenSize();
  return {0, 0, s.x, s.y};
}

std::vector<ws::Monitor> X11WindowSystem::monitors() {
  if (options_.foreign || randrEvents_ < 0) return WindowSystem::monitors();
  int count = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy_, root_, True, &count);
  std::vector<ws::Monitor> out;
  for (int i = 0; info != nullptr && i < count; ++i) {
    const XRRMonitorInfo& m = info[i];
    if (m.width <= 0 || m.height <= 0) continue;
    out.push_back(ws::Monitor{ws::Rect{m.x, m.y, m.x + m.width, m.y + m.height}, m.primary != 0});
  }
  if (info != nullptr) XRRFreeMonitors(info);
  if (out.empty()) return WindowSystem::monitors();
  return out;
}

// ---------------------------------------------------------------- cursor and focus
ws::Point X11WindowSystem::cursorPos() {
  ::Window rootReturn = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy_, root_, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return {};
  return {rx, ry};
}

ws::HWND X11WindowSystem::foregroundWindow() {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  if (focus == None || focus == PointerRoot) return 0;
  return static_cast<ws::HWND>(focus);
}

void X11WindowSystem::setForegroundWindow(ws::HWND hwnd) {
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

void X11WindowSystem::setTopMost(ws::HWND hwnd, bool topMost) {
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
bool X11WindowSystem::acquireSaverLock() {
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

void X11WindowSystem::messageBox(const std::string& text, const std::string& caption) {
  if (options_.showText) options_.showText(text, caption);
}

WindowRecord* X11WindowSystem::findByX(::Window xid) const {
  if (xid == 0) return nullptr;
  for (ws::HWND h : windowsInOrder()) {
    WindowRecord* r = record(h);
    if (r->xid == xid) return r;
  }
  return nullptr;
}

bool X11WindowSystem::foreignAttributes(ws::HWND hwnd, XWindowAttributes& attrs) {
  if (hwnd == 0 || hwnd >= kFirstHiddenHandle) return false;
  ErrorTrap trap(dpy_);
  const Status ok = XGetWindowAttributes(dpy_, static_cast<::Window>(hwnd), &attrs);
  return !trap.failed() && ok != 0;
}

}  // namespace x11plat
