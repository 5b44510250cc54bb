// The X11 window system's native side: X errors, the X windows behind the
// core's records, the event loop's X half (events turned into posted
// messages) and opening the display.
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/linux.h"
#include "platform/x11/x11_ws.h"

namespace x11plat {

// ---------------------------------------------------------------- X errors
namespace {
// Code of the latest X error, 0 for none. There is one for the whole process, so ErrorTraps must
// not overlap: an inner one clears what the outer one would have reported.
int g_errorCode = 0;

// Takes the place of Xlib's default handler, which would print the error and end the process. A
// later error overwrites an earlier one; a trap only asks whether there was any.
int recordError(Display*, XErrorEvent* e) {
  g_errorCode = e->error_code;
  return 0;
}

// Going through 16 bits keeps a negative x from spilling its sign into y's half: (-1, 2) gives
// 0x0002FFFF.
ws::LPARAM pointParam(int x, int y) {
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x));
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(y));
  return static_cast<ws::LPARAM>(lo | (hi << 16));
}

bool standardMasks(const Visual* v) {
  return v->red_mask == 0xFF0000 && v->green_mask == 0x00FF00 && v->blue_mask == 0x0000FF;
}
}  // namespace

// The sync brings in errors of requests made before the trap, so that they are cleared here and
// not blamed on the trapped ones.
ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy) {
  XSync(dpy_, False);
  g_errorCode = 0;
}

// X errors arrive long after the call that caused them; the round trip makes sure that those of
// the trapped requests are in. Reading the code also clears it.
bool ErrorTrap::failed() {
  XSync(dpy_, False);
  const bool f = g_errorCode != 0;
  g_errorCode = 0;
  return f;
}

// ---------------------------------------------------------------- visuals
bool usableVisual(const Visual* v, int depth) {
  // Depth counts only the meaningful bits; how many bits a pixel takes in an image is a separate
  // question, which callers put to bitsPerPixelOf.
  return v != nullptr && v->c_class == TrueColor && (depth == 24 || depth == 32) &&
         standardMasks(v);
}

// A depth of 24 may be stored in 24 or in 32 bits, and only the server's format list tells which.
// 0 when the depth is not listed or there is no list.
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

bool usableForeignVisual(Display* dpy, const XWindowAttributes& attrs) {
  return usableVisual(attrs.visual, attrs.depth) && bitsPerPixelOf(dpy, attrs.depth) == 32;
}

// 44040199 gives "0x2a00007". grabThroughXScreenSaver passes the id to its helper in this form.
std::string hexId(unsigned long id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lx", id);
  return buf;
}

// ---------------------------------------------------------------- windows
::Window X11WindowSystem::createXWindow(::Window parent, int x, int y, int w, int h,
                                        bool overrideRedirect, long events) {
  XSetWindowAttributes a{};
  a.background_pixel = BlackPixel(dpy_, screen_);
  // Border and colormap are set even though the border is 0 wide: their defaults come from the
  // parent, and the server refuses the window with BadMatch when its depth or visual differs from
  // the parent's.
  a.border_pixel = 0;
  a.colormap = colormap_;
  a.override_redirect = overrideRedirect ? True : False;
  a.event_mask = events;
  const unsigned long mask =
      CWBackPixel | CWBorderPixel | CWColormap | CWOverrideRedirect | CWEventMask;
  // X refuses a width or height of 0, hence at least 1; adopt applies the same limit so that the
  // record agrees with the server.
  return XCreateWindow(dpy_, parent, x, y, static_cast<unsigned>(std::max(w, 1)),
                       static_cast<unsigned>(std::max(h, 1)), 0, depth_, InputOutput, visual_, mask,
                       &a);
}

void X11WindowSystem::nameWindow(::Window xid, const std::string& resClass,
                                 const std::string& title) {
  // XClassHint wants writable strings, so both are local copies that need to live only until
  // XSetClassHint returns.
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
  // Xlib reads properties of format 32 as an array of long, even where long has 64 bits, so the
  // pid must be widened before its address is passed.
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(dpy_, xid, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

// A preview: a child of a window that may belong to anyone and may be
// gone already.
bool X11WindowSystem::createChild(WindowRecord& rec, ws::HWND parent, int x, int y, int w, int h) {
  ::Window parentX = 0;
  // The parent is either one of our own records or the bare id of a foreign window, which is
  // checked on the server first. A record without an X window gives 0 and fails below.
  if (WindowRecord* p = record(parent)) {
    parentX = p->xid;
  } else {
    XWindowAttributes attrs;
    if (!foreignAttributes(parent, attrs)) return false;
    parentX = static_cast<::Window>(parent);
  }
  if (parentX == 0) return false;
  // The parent can still vanish after the check. XCreateWindow hands out an id without waiting for
  // the server, so only the trap shows whether the window was really made.
  ErrorTrap trap(dpy_);
  const ::Window xid = createXWindow(parentX, x, y, w, h, false, StructureNotifyMask);
  if (trap.failed() || xid == 0) return false;
  adopt(rec, xid, w, h);
  return true;
}

// Fills a record for a window just made on the server.
void X11WindowSystem::adopt(WindowRecord& rec, ::Window xid, int w, int h) {
  rec.xid = xid;
  // The handle is the X id itself, which is why handles and X ids can be cast into each other
  // elsewhere.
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
bool X11WindowSystem::createTopLevel(WindowRecord& rec, int x, int y, int w, int h) {
  // For a popup this becomes override-redirect: the window manager neither places nor decorates
  // it.
  const bool popup = (rec.style & ws::WS_POPUP) != 0;
  const long input = KeyPressMask | ButtonPressMask | PointerMotionMask;
  ErrorTrap trap(dpy_);
  const ::Window xid =
      createXWindow(root_, x, y, w, h, popup, StructureNotifyMask | FocusChangeMask | input);
  if (trap.failed() || xid == 0) return false;
  adopt(rec, xid, w, h);
  rec.takesInput = true;
  nameWindow(xid, rec.cls, rec.title);
  if (popup) {
    // Only a mark on the record; nothing is grabbed in this method.
    rec.grabsInput = true;
    XDefineCursor(dpy_, xid, blankCursor_);
  } else {
    // With this protocol announced, the window manager's close button sends a ClientMessage, which
    // translate turns into WM_CLOSE, instead of cutting our connection.
    Atom protocols[] = {wmDelete_};
    XSetWMProtocols(dpy_, xid, protocols, 1);
  }
  return true;
}

// XScreenSaver's window (or the root): drawn into as it is.
bool X11WindowSystem::adoptForeign(WindowRecord& rec) {
  const ::Window xid = foreignWindow();
  // One record per X window: translate finds the record by the X id, so a second one for the same
  // window is refused.
  if (findByX(xid) != nullptr) return false;
  XWindowAttributes attrs;
  if (!foreignAttributes(static_cast<ws::HWND>(xid), attrs)) return false;
  // openX11 has said why already, unless the window changed since.
  if (!usableForeignVisual(dpy_, attrs)) return false;
  ErrorTrap trap(dpy_);
  // Structure events only, for size changes and destruction. takesInput is not set here either, so
  // keys and clicks are left to the window's owner.
  XSelectInput(dpy_, xid, StructureNotifyMask);
  const GC gc = XCreateGC(dpy_, xid, 0, nullptr);
  if (trap.failed()) {
    // XCreateGC returns its client-side structure even when the server refused the request, so it
    // has to be freed here.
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

void X11WindowSystem::hideCursor(bool hide) {
  for (ws::HWND h : windowsInOrder()) {
    const WindowRecord* r = record(h);
    // Children without a cursor of their own show their parent's, so the top-level windows are
    // enough. A foreign window's cursor is not ours to change.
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
void X11WindowSystem::pump() {
  takeSignals();
  readXEvents();
  // The monitors are compared once a second besides the RandR events: a check at 5000 ms sets the
  // next for 6000. displayChanged posts nothing when they are the same.
  if (randrEvents_ >= 0 && !options_.foreign && tickCount() >= monitorsNext_) {
    constexpr std::uint64_t kMonitorsPollMs = 1000;
    monitorsNext_ = tickCount() + kMonitorsPollMs;
    displayChanged();
  }
  bool on = true;
  if (dpms_->changed(tickCount(), on)) {
    // Unlike a display change, this goes to previews and adopted windows as well.
    for (ws::HWND h : windowsInOrder()) {
      const WindowRecord* r = record(h);
      if (r->xid != 0 && !r->destroying)
        post(h, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE,
             on ? ws::kDisplaysOn : ws::kDisplaysOff);
    }
  }
}

// The monitors changed (or may have): every top-level window of ours hears
// of it when they did, as on Windows.
void X11WindowSystem::displayChanged() {
  std::vector<ws::Monitor> now = monitors();
  // The event and the poll may both report one change; comparing with the list last seen lets only
  // the first of them post.
  if (now == monitorsSeen_) return;
  monitorsSeen_ = std::move(now);
  for (ws::HWND h : windowsInOrder()) {
    const WindowRecord* w = record(h);
    if (w != nullptr && w->xid != 0 && w->parent == 0 && !w->adopted && !w->destroying)
      post(h, ws::WM_DISPLAYCHANGE);
  }
}

// The displays' power and the monitors are asked for between timers too.
int X11WindowSystem::pollAgainIn(std::uint64_t now) {
  // Uses the same condition as pump, so the loop does not wake for a poll that pump would skip.
  // With 400 ms to the power question and 250 to the monitors the answer is 250; with -1 for the
  // power it is 250 too. The times are unsigned, so an overdue poll must be caught before
  // subtracting.
  const int dpms = dpms_->nextIn(now);
  if (randrEvents_ < 0 || options_.foreign) return dpms;
  const int monitors = now >= monitorsNext_ ? 0 : static_cast<int>(monitorsNext_ - now);
  return dpms < 0 ? monitors : std::min(dpms, monitors);
}

int X11WindowSystem::connectionFd() { return ConnectionNumber(dpy_); }

bool X11WindowSystem::readyToSleep() {
  // Requests still in Xlib's buffer would not reach the server while we sleep. Events Xlib has
  // already read no longer make the connection readable, so XPending must be 0 before waiting on
  // the descriptor.
  XFlush(dpy_);
  return XPending(dpy_) == 0;
}

bool X11WindowSystem::shownNatively(const ws::core::Window& w) const {
  return static_cast<const WindowRecord&>(w).xid != 0;
}

void X11WindowSystem::readXEvents() {
  // XNextEvent blocks on an empty queue, so it is called only when XPending has found something.
  while (XPending(dpy_) > 0) {
    XEvent e;
    XNextEvent(dpy_, &e);
    translate(e);
  }
}

ws::WPARAM X11WindowSystem::virtualKey(XKeyEvent& key) {
  KeySym sym = NoSymbol;
  char text[8];
  XLookupString(&key, text, sizeof text, &sym, nullptr);
  if (sym == XK_Escape) return ws::VK_ESCAPE;
  // Both cases of a letter give the capital's code, as Windows does; digits already have the right
  // value. Any other key becomes its keycode with bit 16 set, outside the one-byte range of
  // virtual keys: keycode 67 gives 0x10043.
  if (sym >= XK_a && sym <= XK_z) return static_cast<ws::WPARAM>(sym - XK_a + 'A');
  if (sym >= XK_A && sym <= XK_Z) return static_cast<ws::WPARAM>(sym - XK_A + 'A');
  if (sym >= XK_0 && sym <= XK_9) return static_cast<ws::WPARAM>(sym);
  if (sym == XK_space) return ws::VK_SPACE;
  return static_cast<ws::WPARAM>(key.keycode) | 0x10000;
}

void X11WindowSystem::translate(XEvent& e) {
  // Completions that settleShared has not already taken from the queue itself. This and the next
  // two kinds of event concern no window record, so they come before the look-up.
  if (shmCompletion_ != 0 && e.type == shmCompletion_) {
    completed(e);
    return;
  }
  if (e.type == SelectionRequest) {
    refuseSelection(e.xselectionrequest);
    return;
  }
  if (randrEvents_ >= 0 && e.type == randrEvents_ + RRScreenChangeNotify) {
    // Updates the screen size Xlib keeps for DisplayWidth and DisplayHeight, which would otherwise
    // stay as it was when the display was opened.
    XRRUpdateConfiguration(&e);
    displayChanged();
    return;
  }
  WindowRecord* r = findByX(e.xany.window);
  if (e.type == DestroyNotify) {
    // The destroyed window is in its own field; xany.window is the one the event was reported to.
    // A record already being destroyed is left alone, so our own destruction does not start twice.
    r = findByX(e.xdestroywindow.window);
    if (r != nullptr && !r->destroying) {
      // Set before destroyWindow, so that putPixels and putShared refuse to draw from here on.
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
      // A keyboard grab starting or ending also sends focus events, though the focus has not
      // moved. The active flag below then lets repeated events post a single WM_ACTIVATE.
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
      // A mere move arrives here too and posts nothing. The record is updated first because
      // drawing is clipped to it; 800 by 600 is posted as 0x02580320.
      if (e.xconfigure.width != r->width || e.xconfigure.height != r->height) {
        r->width = e.xconfigure.width;
        r->height = e.xconfigure.height;
        post(h, ws::WM_SIZE, 0, pointParam(r->width, r->height));
      }
      return;
    case ClientMessage:
      // The data can be read as longs only in format 32. The window is not destroyed here; that is
      // left to whoever handles WM_CLOSE.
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
void X11WindowSystem::refuseSelection(const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  // A property of None is the refusal. The other fields repeat the request so that the asker can
  // match the answer, without which it would wait until it gives up.
  reply.xselection.property = None;
  reply.xselection.time = request.time;
  ErrorTrap trap(dpy_);
  XSendEvent(dpy_, request.requestor, False, NoEventMask, &reply);
  // The result does not matter, but the call does: if the asker is gone, it collects the error and
  // clears it.
  trap.failed();
}

// ---------------------------------------------------------------- opening
namespace {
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
  // 24 comes first because a window of depth 32 costs more: putPixels must set each pixel's alpha,
  // and bitBlt does not use the direct shared put.
  for (int d : {24, 32}) {
    XVisualInfo info{};
    // XMatchVisualInfo looks only at class and depth, so the masks and the pixel size still have
    // to be checked.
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
  // Cutting 4 characters keeps the colon: "unix:0" becomes ":0". Then ":1.0" gives the number 1
  // and the socket X1, while a name with a host in front returns false.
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

}  // namespace x11plat

std::unique_ptr<ws::WindowSystem> linuxplat::openX11(const plat::WindowSystemOptions& options,
                                                     std::string& why) {
  using namespace x11plat;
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
    // At most 50 tries 20 ms apart, about a second of waiting. For a remote display or a missing
    // socket the loop does not run at all.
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
  // Must come before the first ErrorTrap, which relies on this handler. It holds for the whole
  // process, not just for this display.
  XSetErrorHandler(&recordError);
  if (options.foreign && options.foreignWindow != 0) {
    // A window that is gone is not an error here: the run then ends quietly
    // when its window cannot be made, as a preview of a gone window does.
    const auto xid = static_cast<::Window>(options.foreignWindow);
    ErrorTrap trap(dpy);
    XWindowAttributes attrs;
    const bool exists = XGetWindowAttributes(dpy, xid, &attrs) != 0;
    // The visual is judged only if the window's attributes could be read; for a window that is
    // gone adoptForeign returns false later.
    if (!trap.failed() && exists && !usableForeignVisual(dpy, attrs)) {
      why = "window " + hexId(xid) + " does not use a TrueColor visual of 24 or 32 bits";
      XCloseDisplay(dpy);
      return nullptr;
    }
  }
  return std::make_unique<X11WindowSystem>(dpy, visual, depth, options);
}
