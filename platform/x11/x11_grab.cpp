// The X11 window system's desktop grab: the screen as it was before the
// saver covered it (through XScreenSaver's helper when it hosts the run),
// and the pixels of a window read back.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/process_linux.h"
#include "platform/x11/x11_ws.h"

extern char** environ;

namespace x11plat {

ws::HDC X11WindowSystem::desktopDC() {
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

std::unique_ptr<ws::Bitmap> X11WindowSystem::readWindow(ws::core::Window& w) {
  const auto& r = static_cast<WindowRecord&>(w);
  if (r.xid == 0) return nullptr;
  return grab(r.xid);
}

// The pixels of a window (the root: the whole screen) as a 32 bpp bitmap.
std::unique_ptr<ws::Bitmap> X11WindowSystem::grab(::Window xid) {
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
std::unique_ptr<ws::Bitmap> X11WindowSystem::grabThroughXScreenSaver() {
  const std::string helper = linuxplat::findProgram("xscreensaver-getimage");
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

}  // namespace x11plat
