// A small X11 tool for the end-to-end tests of the saver:
//
//   x11_probe window X Y W H RRGGBB [RRGGBB]
//       Creates and maps a window filled with one colour (two: left and
//       right half), prints its id in decimal once it is visible, then
//       keeps it until stdin says "destroy" or closes.
//   x11_probe find CLASS TITLE
//       Prints "ID X Y W H OVERRIDE_REDIRECT VIEWABLE" of the first child of
//       the root with that WM_CLASS class and WM_NAME; exit 1 when none.
//   x11_probe count CLASS TITLE
//       Prints how many children of the root have that class and name.
//   x11_probe grab X Y W H FILE
//       Writes that part of the screen as a binary PPM (FILE.ppm) or as a
//       PNG (FILE.png).
//   x11_probe wm-delete ID
//       Sends the window manager's close request (WM_DELETE_WINDOW).
//   x11_probe exists ID
//       Exit 0 when the window exists.
//   x11_probe serve
//       Reads such commands (without "window") from stdin, one a line with
//       tabs between the words, and ends each answer with "rc N" (the exit
//       code the command would have had).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/picture_writers.h"
#include "platform/ws.h"

namespace {

int g_error = 0;
int onError(Display*, XErrorEvent* e) {
  g_error = e->error_code;
  return 0;
}

unsigned long parseColor(const char* text) { return std::strtoul(text, nullptr, 16); }

int window(Display* dpy, char** argv) {
  const int x = std::atoi(argv[0]), y = std::atoi(argv[1]);
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const unsigned long left = parseColor(argv[4]);
  const unsigned long right = argv[5] ? parseColor(argv[5]) : left;
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes a{};
  a.background_pixel = left;
  a.override_redirect = True;
  a.event_mask = ExposureMask | StructureNotifyMask;
  const Window win =
      XCreateWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(w),
                    static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                    CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
  XStoreName(dpy, win, "x11_probe");
  const GC gc = XCreateGC(dpy, win, 0, nullptr);
  auto paint = [&] {
    XSetForeground(dpy, gc, left);
    XFillRectangle(dpy, win, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
    XSetForeground(dpy, gc, right);
    XFillRectangle(dpy, win, gc, w / 2, 0, static_cast<unsigned>(w - w / 2),
                   static_cast<unsigned>(h));
  };
  XMapRaised(dpy, win);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == Expose) {
      paint();
      break;
    }
  }
  XSync(dpy, False);
  std::cout << win << std::endl;

  const int xfd = ConnectionNumber(dpy);
  std::string line;
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == Expose && e.xexpose.count == 0) paint();
    }
    XFlush(dpy);
    pollfd fds[2] = {{0, POLLIN, 0}, {xfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
      if (line.find("destroy") != std::string::npos) break;
    }
  }
  XDestroyWindow(dpy, win);
  XSync(dpy, False);
  return 0;
}

// The children of the root with that WM_CLASS class and WM_NAME, bottom
// first.
std::vector<Window> matching(Display* dpy, const std::string& cls, const std::string& title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> out;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, children[i], &hint)) continue;
    const bool match = hint.res_class && cls == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    char* name = nullptr;
    if (!match || !XFetchName(dpy, children[i], &name) || !name) continue;
    if (title == name) out.push_back(children[i]);
    XFree(name);
  }
  if (children) XFree(children);
  return out;
}

int find(Display* dpy, const std::string& cls, const std::string& title) {
  for (Window w : matching(dpy, cls, title)) {
    XWindowAttributes at;
    if (XGetWindowAttributes(dpy, w, &at)) {
      std::cout << w << " " << at.x << " " << at.y << " " << at.width << " " << at.height << " "
                << (at.override_redirect ? 1 : 0) << " " << (at.map_state == IsViewable ? 1 : 0)
                << std::endl;
      return 0;
    }
  }
  return 1;
}

int count(Display* dpy, const std::string& cls, const std::string& title) {
  std::cout << matching(dpy, cls, title).size() << std::endl;
  return 0;
}

int grab(Display* dpy, char** argv) {
  const int x = std::atoi(argv[0]), y = std::atoi(argv[1]);
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const std::string file = argv[4];
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return 1;
  std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const unsigned long v = XGetPixel(img, col, row);
      const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                            static_cast<std::size_t>(col);
      const auto r = static_cast<std::uint8_t>((v >> 16) & 0xFF);
      const auto g = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      const auto b = static_cast<std::uint8_t>(v & 0xFF);
      rgb[i * 3] = r;
      rgb[i * 3 + 1] = g;
      rgb[i * 3 + 2] = b;
      bgrx[i * 4] = b;
      bgrx[i * 4 + 1] = g;
      bgrx[i * 4 + 2] = r;
      bgrx[i * 4 + 3] = 0;
    }
  }
  XDestroyImage(img);
  if (file.size() > 4 && file.substr(file.size() - 4) == ".png") {
    ws::PixelSurface s;
    s.bits = bgrx.data();
    s.pitch = static_cast<std::ptrdiff_t>(w) * 4;
    s.width = w;
    s.height = h;
    s.bpp = 32;
    plat::writePng(file, s);
    return 0;
  }
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return out ? 0 : 1;
}

int wmDelete(Display* dpy, Window win) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, win, False, NoEventMask, &e);
  XSync(dpy, False);
  return g_error == 0 ? 0 : 1;
}

int exists(Display* dpy, Window win) {
  XWindowAttributes at;
  const Status ok = XGetWindowAttributes(dpy, win, &at);
  XSync(dpy, False);
  return ok && g_error == 0 ? 0 : 1;
}

int dispatch(Display* dpy, int argc, char** argv) {
  g_error = 0;
  const std::string cmd = argv[0];
  try {
    if (cmd == "window" && argc >= 6) return window(dpy, argv + 1);
    if (cmd == "find" && argc == 3) return find(dpy, argv[1], argv[2]);
    if (cmd == "count" && argc == 3) return count(dpy, argv[1], argv[2]);
    if (cmd == "grab" && argc == 6) return grab(dpy, argv + 1);
    if (cmd == "wm-delete" && argc == 2) return wmDelete(dpy, std::strtoul(argv[1], nullptr, 0));
    if (cmd == "exists" && argc == 2) return exists(dpy, std::strtoul(argv[1], nullptr, 0));
  } catch (const std::exception& e) {
    std::cerr << "x11_probe: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "x11_probe: bad arguments\n";
  return 2;
}

// One connection for many requests: each line of stdin is a command, each
// answer ends with "rc N".
int serve(Display* dpy) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words;
    std::size_t p = 0;
    while (p < line.size()) {
      const std::size_t q = std::min(line.find('\t', p), line.size());
      if (q > p) words.push_back(line.substr(p, q - p));
      p = q + 1;
    }
    if (words.empty()) continue;
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    const int rc = dispatch(dpy, static_cast<int>(words.size()), args.data());
    std::cout << "rc " << rc << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: x11_probe serve|window|find|count|grab|wm-delete|exists ...\n";
    return 2;
  }
  // The server may be too busy to take a connection at once.
  Display* dpy = nullptr;
  for (int attempt = 0; dpy == nullptr && attempt < 100; ++attempt) {
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) ::usleep(20'000);
  }
  if (!dpy) {
    std::cerr << "x11_probe: cannot open the display\n";
    return 2;
  }
  XSetErrorHandler(&onError);
  if (std::string(argv[1]) == "serve") return serve(dpy);
  return dispatch(dpy, argc - 1, argv + 1);
}
