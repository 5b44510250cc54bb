// The Wayland connection and its native objects (see wl_native.h).
//
// Full screen: where the compositor offers wlroots' layer shell (sway,
// Hyprland, KDE, wayfire) every output gets a surface on the overlay layer,
// anchored to all edges, that takes the keyboard exclusively; elsewhere
// (GNOME) every output gets an xdg_toplevel made full screen on it. Either
// way the saver window spans all outputs and each surface shows its
// output's part of it, so one effect ripples across every monitor.
//
// RAINPOND_WAYLAND_NO_LAYER_SHELL=1 in the environment leaves the layer
// shell unused, to check the full-screen windows where it is offered.
//
// Scales: the saver draws in device pixels, one pond cell to a pixel of
// the screen, as on Windows and X11. Where the compositor offers the
// fractional-scale protocol and viewports (KDE), a viewport lays each
// buffer over its surface's logical size: a full-screen surface has as many
// pixels as its output's mode, a window as many as the scale the compositor
// asks of it; elsewhere (sway, GNOME) a surface draws at its output's
// integer scale, as the wl_surface buffer scale. A full-screen window's surfaces each take
// their own output's scale, and the window's pixels lay the outputs out
// side by side at those scales (deviceRects); an ordinary window takes the
// largest scale among the outputs it lies on, and follows it when it
// changes. Pointer positions are turned into the same device pixels.
//
// Pixels: each surface has two wl_shm buffers. A block copy to the window
// writes straight into a buffer the compositor does not hold and commits it
// when the surface's last frame callback has come; a copy made before then
// overwrites the buffer still waiting, so the compositor's pace, not ours,
// decides how many pictures it is sent.
#include "platform/wayland/wl_native.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "fractional-scale-v1-client-protocol.h"
#include "platform/common/window_core.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wlplat {

namespace {

// Connects to the compositor, puts the saver's windows on screen and turns input into window
// messages. connect() binds the globals and learns the outputs; createFullScreen() or
// createWindowed() then makes surfaces and waits for their first configure, and map() shows them
// black. From then on draw() fills shared-memory buffers, and present() sends one per frame
// callback. Configure, close and frame events only set fields of a Surface, which
// dispatchPending() acts on after the listeners have run, while key and pointer events are posted
// to the focused surface's owner at once. One read of the socket is prepareRead() followed by
// readAndDispatch().
constexpr const char* kNamespace = "rainpond";

// Packs a position as two 16-bit halves, x low and y high. The cast through uint16 keeps a
// negative x from spilling into y: (-1, 2) becomes 0x0002FFFF. A reader must sign-extend each half
// to get negative values back.
ws::LPARAM pointParam(std::int32_t x, std::int32_t y) {
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x));
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(y));
  return static_cast<ws::LPARAM>(lo | (hi << 16));
}

// Shared memory the compositor can map: an anonymous file, sealed from
// nothing else, that goes away with its last mapping.
int anonymousFile(std::size_t size) {
  // MFD_CLOEXEC keeps the descriptor out of programs this process may start.
  const int fd = ::memfd_create("rainpond-shm", MFD_CLOEXEC);
  if (fd < 0) return -1;
  int rc;
  do {
    // A new memfd is empty, and touching a mapping beyond the file's end raises SIGBUS, so the
    // file gets its full size before anyone maps it. The growth is filled with zeros. A signal can
    // interrupt the call, hence the loop.
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Works on an empty or half-filled buffer too, and the reset at the end makes a second call do
// nothing. The memory is unmapped here, so no PixelSurface taken from the buffer may be used
// afterwards.
void releaseBuffer(ShmBuffer& b) {
  if (b.wl) wl_buffer_destroy(b.wl);
  if (b.data) ::munmap(b.data, b.size);
  b = ShmBuffer{};
}

// The compositor's release event: it no longer reads the buffer, so writableBuffer() may hand it
// out again. The listener keeps the ShmBuffer's address, so the struct must not move while its
// wl_buffer exists.
const wl_buffer_listener kBufferListener = {
    [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; },
};

// Makes b a fresh, zero-filled buffer shared with the compositor. At 1920 x 1080 with a stride of
// 7680 bytes that is 8,294,400 bytes.
bool makeBuffer(wl_shm* shm, ShmBuffer& b, std::int32_t w, std::int32_t h, std::uint32_t format,
                std::int32_t stride) {
  // The old buffer goes first, so a failure further down leaves b empty rather than holding a
  // buffer of the wrong size.
  releaseBuffer(b);
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
  const int fd = anonymousFile(size);
  if (fd < 0) return false;
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  b.wl = wl_shm_pool_create_buffer(pool, 0, w, h, stride, format);
  // The pool and the descriptor were needed only to create the buffer. The wl_buffer keeps the
  // compositor's side of the memory alive, and our mapping outlives the closed descriptor.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  b.data = static_cast<std::uint8_t*>(mem);
  b.size = size;
  b.width = w;
  b.height = h;
  b.stride = stride;
  b.busy = false;
  // Without this listener busy would never fall back to false, and the surface would run out of
  // buffers after two pictures.
  wl_buffer_add_listener(b.wl, &kBufferListener, &b);
  return true;
}

}  // namespace

std::int32_t deviceLength(std::int32_t logical, std::uint32_t scale120) {
  const std::int64_t scaled =
      (std::int64_t{std::max(logical, 0)} * std::max<std::uint32_t>(scale120, 1) + kScaleUnit / 2) /
      kScaleUnit;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 1, std::int64_t{1} << 15));
}

std::vector<ws::Rect> deviceRects(const std::vector<ws::Rect>& logical,
                                  const std::vector<std::uint32_t>& scale120) {
  const std::size_t n = logical.size();
  std::vector<ws::Rect> device(n);
  if (n == 0) return device;
  std::int32_t minLeft = logical[0].left, minTop = logical[0].top;
  for (const ws::Rect& r : logical) {
    minLeft = std::min(minLeft, r.left);
    minTop = std::min(minTop, r.top);
  }
  // One axis at a time: an output starts where its logical offset says, or
  // further on, past the device end of every output that lies before it on
  // that axis and beside it on the other. Those start before it, so they
  // are placed first.
  auto place = [&](bool across) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto lo = [&](std::size_t i) { return across ? logical[i].left : logical[i].top; };
    auto hi = [&](std::size_t i) { return across ? logical[i].right : logical[i].bottom; };
    auto besideLo = [&](std::size_t i) { return across ? logical[i].top : logical[i].left; };
    auto besideHi = [&](std::size_t i) { return across ? logical[i].bottom : logical[i].right; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lo(a) < lo(b); });
    std::vector<std::int64_t> start(n), end(n);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = order[k];
      std::int64_t at = std::int64_t{lo(i)} - (across ? minLeft : minTop);
      for (std::size_t m = 0; m < k; ++m) {
        const std::size_t j = order[m];
        const bool before = hi(j) <= lo(i);
        const bool beside = besideLo(j) < besideHi(i) && besideLo(i) < besideHi(j);
        if (before && beside) at = std::max(at, end[j]);
      }
      const std::int32_t length = across ? logical[i].width() : logical[i].height();
      start[i] = std::min<std::int64_t>(at, std::int64_t{1} << 20);
      end[i] = start[i] + deviceLength(length, i < scale120.size() ? scale120[i] : kScaleUnit);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (across) {
        device[i].left = static_cast<std::int32_t>(start[i]);
        device[i].right = static_cast<std::int32_t>(end[i]);
      } else {
        device[i].top = static_cast<std::int32_t>(start[i]);
        device[i].bottom = static_cast<std::int32_t>(end[i]);
      }
    }
  };
  place(true);
  place(false);
  return device;
}

std::uint32_t Output::scale120(bool viewports) const {
  const std::int32_t across = turned ? modeH : modeW;
  if (viewports && logicalKnown && across > 0 && rect.width() > 0) {
    const std::int64_t ratio =
        (std::int64_t{across} * kScaleUnit + rect.width() / 2) / rect.width();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ratio, 1, 16 * kScaleUnit));
  }
  return static_cast<std::uint32_t>(std::clamp(scale, 1, 16)) * kScaleUnit;
}

// A view of the mapped memory, not a copy: what is written through it lands in the buffer, and it
// is valid only until releaseBuffer(). The depth is fixed at 32 because the formats makeBuffer()
// is called with take four bytes a pixel.
ws::PixelSurface ShmBuffer::surface() const {
  ws::PixelSurface s;
  s.bits = data;
  s.pitch = stride;
  s.width = width;
  s.height = height;
  s.bpp = 32;
  return s;
}

// Letters give their upper-case code whatever the shift state, so both q and Q give 'Q'.
ws::WPARAM virtualKeyOf(std::uint32_t keysym, std::uint32_t keycode) {
  if (keysym == XKB_KEY_Escape) return ws::VK_ESCAPE;
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return keysym - XKB_KEY_a + 'A';
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return keysym - XKB_KEY_A + 'A';
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return keysym;
  if (keysym == XKB_KEY_space) return ws::VK_SPACE;
  // Other keys still count as a key press but need a number that no 16-bit virtual key has. The
  // added bit 16 sees to that: key code 59 becomes 0x1003B.
  return static_cast<ws::WPARAM>(keycode) | 0x10000;
}

// The C callbacks, friends of Native.
struct Callbacks {
  // ---------------------------------------------------------------- registry
  static void global(void* data, wl_registry* reg, std::uint32_t name, const char* iface,
                     std::uint32_t version) {
    auto* n = static_cast<Native*>(data);
    const std::string i = iface;
    auto bind = [&](const wl_interface* what, std::uint32_t want) {
      return wl_registry_bind(reg, name, what, std::min(version, want));
    };
    if (i == wl_compositor_interface.name) {
      n->compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (i == wl_shm_interface.name) {
      n->shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (i == xdg_wm_base_interface.name) {
      n->wmBase_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
      xdg_wm_base_add_listener(n->wmBase_, &kWmBase, n);
    } else if (i == zwlr_layer_shell_v1_interface.name &&
               std::getenv("RAINPOND_WAYLAND_NO_LAYER_SHELL") == nullptr) {
      n->layerShell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
    } else if (i == zwlr_screencopy_manager_v1_interface.name) {
      n->screencopy_ =
          static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 1));
    } else if (i == wp_viewporter_interface.name) {
      n->viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (i == wp_fractional_scale_manager_v1_interface.name) {
      n->fractional_ = static_cast<wp_fractional_scale_manager_v1*>(
          bind(&wp_fractional_scale_manager_v1_interface, 1));
    } else if (i == zxdg_output_manager_v1_interface.name) {
      n->xdgOutputs_ =
          static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2));
    } else if (i == wl_seat_interface.name && n->seat_ == nullptr) {
      n->seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
      wl_seat_add_listener(n->seat_, &kSeat, n);
    } else if (i == wl_output_interface.name) {
      auto out = std::make_unique<Output>();
      out->name = name;
      out->wl = static_cast<wl_output*>(bind(&wl_output_interface, 2));
      wl_output_add_listener(out->wl, &kOutput, out.get());
      if (n->xdgOutputs_) watchLogical(n, *out);
      n->outputs_.push_back(std::move(out));
    }
  }

  static void globalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto* n = static_cast<Native*>(data);
    for (auto& s : n->surfaces_) {
      if (s->output && s->output->name == name) {
        s->output = nullptr;
        // A full-screen surface goes with its output.
        if (s->role != Role::Windowed) s->outputGone = s->closed = true;
      }
      std::erase_if(s->entered, [&](const Output* o) { return o->name == name; });
    }
    const auto gone = std::erase_if(n->outputs_, [&](const std::unique_ptr<Output>& o) {
      if (o->name != name) return false;
      if (o->xdg) zxdg_output_v1_destroy(o->xdg);
      wl_output_destroy(o->wl);
      return true;
    });
    if (gone > 0) n->outputsChanged_ = true;
  }

  static void watchLogical(Native* n, Output& out) {
    // Called from global() and again from connect() for every output, so one that is already
    // watched must not get a second xdg_output.
    if (out.xdg) return;
    out.xdg = zxdg_output_manager_v1_get_xdg_output(n->xdgOutputs_, out.wl);
    zxdg_output_v1_add_listener(out.xdg, &kXdgOutput, &out);
  }

  static constexpr wl_registry_listener kRegistry = {&global, &globalRemove};

  // Answers the compositor's ping. A client that leaves pings unanswered can be treated as hung.
  static constexpr xdg_wm_base_listener kWmBase = {
      [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
  };

  // ---------------------------------------------------------------- outputs
  static constexpr wl_output_listener kOutput = {
      [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
         std::int32_t, const char*, const char*, std::int32_t transform) {
        auto* o = static_cast<Output*>(data);
        o->turned = (transform & 1) != 0;  // 90 and 270, also flipped
        if (!o->logicalKnown) {
          o->rect.right = x + o->rect.width();
          o->rect.bottom = y + o->rect.height();
          o->rect.left = x;
          o->rect.top = y;
        }
      },
      [](void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h,
         std::int32_t) {
        auto* o = static_cast<Output*>(data);
        // An output may list modes it is not using; only the current one says how large it is.
        if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
        o->modeW = w;
        o->modeH = h;
        if (!o->logicalKnown) {
          o->rect.right = o->rect.left + w;
          o->rect.bottom = o->rect.top + h;
        }
      },
      [](void* data, wl_output*) {
        auto* o = static_cast<Output*>(data);
        o->done = true;
        o->changed = true;
      },
      [](void* data, wl_output*, std::int32_t factor) {
        static_cast<Output*>(data)->scale = std::clamp(factor, 1, 16);
      },
      [](void*, wl_output*, const char*) {},
      [](void*, wl_output*, const char*) {},
  };

  static constexpr zxdg_output_v1_listener kXdgOutput = {
      [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* o = static_cast<Output*>(data);
        // The size is read before the rectangle is replaced, so a moved output keeps its size
        // until the size event comes.
        const std::int32_t w = o->rect.width(), h = o->rect.height();
        o->rect = ws::Rect{x, y, x + w, y + h};
        o->logicalKnown = true;
      },
      [](void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
        auto* o = static_cast<Output*>(data);
        o->rect.right = o->rect.left + w;
        o->rect.bottom = o->rect.top + h;
        o->logicalKnown = true;
      },
      [](void* data, zxdg_output_v1*) {
        auto* o = static_cast<Output*>(data);
        o->xdgDone = true;
        o->changed = true;
      },
      [](void*, zxdg_output_v1*, const char*) {},
      [](void*, zxdg_output_v1*, const char*) {},
  };

  // ---------------------------------------------------------------- seat
  static void capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* n = static_cast<Native*>(data);
    const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (keyboard && !n->keyboard_) {
      n->keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(n->keyboard_, &kKeyboard, n);
    } else if (!keyboard && n->keyboard_) {
      wl_keyboard_destroy(n->keyboard_);
      n->keyboard_ = nullptr;
      // A destroyed keyboard sends no leave event, so the focus is cleared by hand; the pointer
      // below is treated the same way.
      n->keyboardFocus_ = nullptr;
    }
    if (pointer && !n->pointer_) {
      n->pointer_ = wl_seat_get_pointer(seat);
      wl_pointer_add_listener(n->pointer_, &kPointer, n);
    } else if (!pointer && n->pointer_) {
      wl_pointer_destroy(n->pointer_);
      n->pointer_ = nullptr;
      n->pointerFocus_ = nullptr;
    }
  }

  static constexpr wl_seat_listener kSeat = {&capabilities, [](void*, wl_seat*, const char*) {}};

  static constexpr wl_keyboard_listener kKeyboard = {
      [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        auto* n = static_cast<Native*>(data);
        // The descriptor belongs to this client once the event arrives, so it is closed whether or
        // not the format could be used.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) n->keymap(fd, size);
        ::close(fd);
      },
      [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
        auto* n = static_cast<Native*>(data);
        // Null when the surface is not one of ours; key() then drops the presses.
        n->keyboardFocus_ = n->surfaceOf(surface);
      },
      [](void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
        static_cast<Native*>(data)->keyboardFocus_ = nullptr;
      },
      [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
         std::uint32_t state) {
        // Releases are ignored: only a press is turned into a message.
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED) static_cast<Native*>(data)->key(key);
      },
      [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
         std::uint32_t locked, std::uint32_t group) {
        auto* n = static_cast<Native*>(data);
        // Modifiers can arrive before a usable keymap; there is no state to update then.
        if (n->xkbState_)
          xkb_state_update_mask(n->xkbState_, depressed, latched, locked, 0, 0, group);
      },
      [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
  };

  // The empty entries at the end are needed: libwayland calls through this table for each event of
  // the bound version, and a missing function aborts the program.
  static constexpr wl_pointer_listener kPointer = {
      [](void* data, wl_pointer* p, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
         wl_fixed_t y) {
        // No cursor over the saver.
        wl_pointer_set_cursor(p, serial, nullptr, 0, 0);
        static_cast<Native*>(data)->pointerAt(surface, wl_fixed_to_double(x), wl_fixed_to_double(y),
                                              true);
      },
      [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        static_cast<Native*>(data)->pointerFocus_ = nullptr;
      },
      [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        // A motion event names no surface; pointerAt() uses the one remembered from the enter
        // event.
        static_cast<Native*>(data)->pointerAt(nullptr, wl_fixed_to_double(x), wl_fixed_to_double(y),
                                              false);
      },
      [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
         std::uint32_t state) {
        if (state == WL_POINTER_BUTTON_STATE_PRESSED) static_cast<Native*>(data)->button(button);
      },
      [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
      [](void*, wl_pointer*) {},
      [](void*, wl_pointer*, std::uint32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
      [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
  };

  // ---------------------------------------------------------------- surfaces
  static constexpr wl_surface_listener kSurface = {
      [](void* data, wl_surface* wl, wl_output* output) {
        static_cast<Native*>(data)->surfaceOutputs(wl, output, true);
      },
      [](void* data, wl_surface* wl, wl_output* output) {
        static_cast<Native*>(data)->surfaceOutputs(wl, output, false);
      },
  };

  static constexpr wp_fractional_scale_v1_listener kFractional = {
      [](void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
        auto* s = static_cast<Surface*>(data);
        // Between 1/120 and 16: anything else is not a scale to draw at.
        s->preferred = std::clamp<std::uint32_t>(scale, 1, 16 * kScaleUnit);
      },
  };

  // ---------------------------------------------------------------- surfaces
  static void sized(Surface& s, std::uint32_t w, std::uint32_t h) {
    if (w > 0) s.pendingW = static_cast<std::int32_t>(std::min<std::uint32_t>(w, 1u << 15));
    if (h > 0) s.pendingH = static_cast<std::int32_t>(std::min<std::uint32_t>(h, 1u << 15));
  }

  static constexpr zwlr_layer_surface_v1_listener kLayer = {
      [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t w,
         std::uint32_t h) {
        auto* s = static_cast<Surface*>(data);
        sized(*s, w, h);
        // A layer surface must acknowledge its configure before a buffer is committed to it, or
        // the compositor raises a protocol error. waitConfigured() waits for the flag set below.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        s->configured = true;
      },
      [](void* data, zwlr_layer_surface_v1*) { static_cast<Surface*>(data)->closed = true; },
  };

  // For an xdg window the size comes first, in the toplevel's configure, and this event ends the
  // group. That is why configured is set here and not in kToplevel.
  static constexpr xdg_surface_listener kXdgSurface = {
      [](void* data, xdg_surface* xdg, std::uint32_t serial) {
        xdg_surface_ack_configure(xdg, serial);
        static_cast<Surface*>(data)->configured = true;
      },
  };

  static constexpr xdg_toplevel_listener kToplevel = {
      [](void* data, xdg_toplevel*, std::int32_t w, std::int32_t h, wl_array*) {
        auto* s = static_cast<Surface*>(data);
        if (w > 0 && h > 0) sized(*s, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      },
      [](void* data, xdg_toplevel*) { static_cast<Surface*>(data)->closed = true; },
      [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
      [](void*, xdg_toplevel*, wl_array*) {},
  };
};

// The listeners' addresses as objects the C side can keep.
constexpr wl_registry_listener Callbacks::kRegistry;
constexpr xdg_wm_base_listener Callbacks::kWmBase;
constexpr wl_output_listener Callbacks::kOutput;
constexpr zxdg_output_v1_listener Callbacks::kXdgOutput;
constexpr wl_seat_listener Callbacks::kSeat;
constexpr wl_keyboard_listener Callbacks::kKeyboard;
constexpr wl_pointer_listener Callbacks::kPointer;
constexpr zwlr_layer_surface_v1_listener Callbacks::kLayer;
constexpr xdg_surface_listener Callbacks::kXdgSurface;
constexpr xdg_toplevel_listener Callbacks::kToplevel;
constexpr wl_surface_listener Callbacks::kSurface;
constexpr wp_fractional_scale_v1_listener Callbacks::kFractional;

namespace {

// The compositor is ready for another picture. The cleared pointer is what lets draw() and
// dispatchPending() call present() again.
const wl_callback_listener kFrameDone = {
    [](void* data, wl_callback* cb, std::uint32_t) {
      auto* s = static_cast<Surface*>(data);
      wl_callback_destroy(cb);
      s->frame = nullptr;
      // The present() that waited for this is the window system's to make
      // on its next turn; see Native::dispatchPending.
    },
};

}  // namespace

// ---------------------------------------------------------------- connection
std::unique_ptr<Native> Native::connect(std::string& why) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    why = name && *name ? std::string("cannot connect to the Wayland compositor \"") + name + "\""
                        : std::string("WAYLAND_DISPLAY is not set (no Wayland compositor)");
    return nullptr;
  }
  std::unique_ptr<Native> n(new Native());
  n->display_ = display;
  // The keymap comes with the seat's keyboard, during the round trips
  // below: the context it is compiled in must be there first.
  n->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  n->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(n->registry_, &Callbacks::kRegistry, n.get());
  // Globals first, then what binding them brings (outputs' modes, the
  // seat's devices, xdg outputs of outputs bound before their manager).
  if (!n->roundtrip()) {
    why = "the Wayland compositor closed the connection";
    return nullptr;
  }
  if (n->xdgOutputs_) {
    for (auto& o : n->outputs_) Callbacks::watchLogical(n.get(), *o);
  }
  if (!n->roundtrip() || !n->roundtrip()) {
    why = "the Wayland compositor closed the connection";
    return nullptr;
  }
  std::string missing;
  if (!n->compositor_) missing = "wl_compositor";
  if (!n->shm_) missing = "wl_shm";
  if (!n->wmBase_ && !n->layerShell_) missing = "xdg_wm_base or zwlr_layer_shell_v1";
  if (!missing.empty()) {
    why = "the Wayland compositor offers no " + missing + ", which the saver needs";
    return nullptr;
  }
  return n;
}

// Also runs for an object that connect() gave up on halfway, hence the null checks. The connection
// is closed last because destroying the buffers still queues requests on it.
Native::~Native() {
  for (auto& s : surfaces_) {
    releaseBuffer(s->buffers[0]);
    releaseBuffer(s->buffers[1]);
  }
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (display_) wl_display_disconnect(display_);
}

// Blocks until the compositor has answered everything sent so far, running the listeners
// meanwhile, so fields of surfaces, outputs and captures can change during the call.
bool Native::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

bool Native::waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !flush() || !prepareRead()) return false;
    if (done()) {
      wl_display_cancel_read(display_);
      return true;
    }
    pollfd p{fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) {
      if (wl_display_read_events(display_) < 0) return false;
    } else {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno != EINTR) return false;
    }
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  return true;
}

int Native::fd() const { return wl_display_get_fd(display_); }

// EAGAIN means the socket is full because the compositor reads too slowly. Each wait for room
// lasts at most one second; a timeout, like any other error, gives false.
bool Native::flush() {
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) return false;
    pollfd p{fd(), POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

// libwayland refuses to prepare a read while events are still queued, so those are dispatched
// first. After true the caller must go on to readAndDispatch(), which either reads or cancels;
// otherwise the prepared read stays open.
bool Native::prepareRead() {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  return true;
}

// readable says whether polling fd() found data. Without data the prepared read must be cancelled,
// since reading could block. Events already queued are dispatched in both cases.
bool Native::readAndDispatch(bool readable) {
  if (readable) {
    if (wl_display_read_events(display_) < 0) return false;
  } else {
    wl_display_cancel_read(display_);
  }
  return dispatchPending();
}

std::string Native::connectionError() const {
  const int error = wl_display_get_error(display_);
  // Only EPROTO comes with details of a protocol error; anything else is reported as a closed
  // connection. With details the text ends like "(xdg_surface@12, code 3)".
  if (error != EPROTO) return "the Wayland compositor closed the connection";
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on
  // a chain of + with short literals.
  std::string text = "the Wayland compositor ended the connection for a protocol error (";
  text.append(interface != nullptr ? interface->name : "unknown object");
  if (id != 0) text.append(1, '@').append(std::to_string(id));
  text.append(", code ").append(std::to_string(code)).append(1, ')');
  return text;
}

bool Native::dispatchPending() {
  if (wl_display_dispatch_pending(display_) < 0) return false;
  bool gone = false;
  for (auto& s : surfaces_) {
    if (s->closed && s->owner != 0) {
      // An output that went away takes its overlay with it (and we take
      // our full-screen window off it, which the compositor would move to
      // another output); the saver goes on on the others. Anything else
      // closed asks the window to close.
      const ws::HWND owner = s->owner;
      s->owner = 0;
      const bool others = std::any_of(surfaces_.begin(), surfaces_.end(), [&](const auto& o) {
        return o->owner == owner && !o->closed;
      });
      if ((s->role != Role::Overlay && !s->outputGone) || !others) {
        listener_->post(owner, ws::WM_CLOSE, 0, 0);
      } else {
        // Told when the rest are laid out again (followOutputs).
        lostOutput_.push_back(owner);
        s->outputGone = gone = true;
      }
      continue;
    }
    if (s->role == Role::Windowed) {
      // A new size from the compositor, or a new scale from the outputs it
      // lies on: the window's pixels change.
      const std::int32_t w = s->width, h = s->height;
      fit(*s);
      if (s->width != w || s->height != h) listener_->resized(s->owner, s->width, s->height);
    }
    if (s->dirty && s->frame == nullptr) present(*s);
  }
  if (gone) {
    std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& s) {
      if (!s->outputGone || s->owner != 0) return false;
      release(*s);
      return true;
    });
    // The compositor may have moved what the gone output showed (a
    // workspace of sway's) to another output, in front of our window
    // there: each is asked for full screen on its own output again.
    for (auto& s : surfaces_) {
      if (s->toplevel && s->role == Role::Fullscreen && s->owner != 0 && s->output)
        xdg_toplevel_set_fullscreen(s->toplevel, s->output->wl);
    }
    flush();
  }
  followOutputs();
  watchDisplays();
  return true;
}

// Infers from missing frame callbacks that nothing is being shown: a compositor need not send them
// for surfaces nobody can see. Owners are told only when the state changes.
void Native::watchDisplays() {
  constexpr std::uint64_t kSilenceMs = 1000;
  const std::uint64_t now = ws::core::steadyMilliseconds();
  bool any = false, silent = true;
  std::vector<ws::HWND> owners;
  for (const auto& s : surfaces_) {
    if (s->closed || s->owner == 0) continue;
    any = true;
    // One surface that waits for no callback, or has waited less than a second, is enough to count
    // the displays as on. A frame asked for at 5000 ms counts as silent from 6000 ms.
    if (s->frame == nullptr || now - s->frameAsked < kSilenceMs) silent = false;
    // A full-screen window has one surface per output, so owners are gathered without repeats and
    // each gets a single message.
    if (std::find(owners.begin(), owners.end(), s->owner) == owners.end())
      owners.push_back(s->owner);
  }
  // With no live surface nothing can be said, and the state counts as on.
  const bool off = any && silent;
  if (off == displaysOff_) return;
  displaysOff_ = off;
  for (ws::HWND owner : owners)
    listener_->post(owner, ws::WM_POWERBROADCAST, ws::PBT_POWERSETTINGCHANGE,
                    off ? ws::kDisplaysOff : ws::kDisplaysOn);
}

std::vector<ws::Rect> Native::outputDeviceRects() const {
  // An output still being described has no place yet.
  std::vector<ws::Rect> logical;
  std::vector<std::uint32_t> scales;
  for (const auto& o : outputs_) {
    if (!o->ready()) continue;
    logical.push_back(o->rect);
    scales.push_back(o->scale120(fractionalPath()));
  }
  const std::vector<ws::Rect> placed = deviceRects(logical, scales);
  std::vector<ws::Rect> device(outputs_.size());
  for (std::size_t i = 0, k = 0; i < outputs_.size(); ++i) {
    if (outputs_[i]->ready()) device[i] = placed[k++];
  }
  return device;
}

ws::Rect Native::span() const {
  ws::Rect all{};
  for (const ws::Rect& r : outputDeviceRects()) {
    all.right = std::max(all.right, r.right);
    all.bottom = std::max(all.bottom, r.bottom);
  }
  return all;
}

std::vector<ws::Monitor> Native::monitorsOf(ws::HWND owner) const {
  std::vector<ws::Monitor> out;
  for (const auto& s : surfaces_) {
    if (s->role == Role::Windowed || s->closed || s->owner == 0 || s->output == nullptr ||
        !s->placed || (owner != 0 && s->owner != owner))
      continue;
    out.push_back(ws::Monitor{ws::Rect{s->x, s->y, s->x + s->width, s->y + s->height}, false});
  }
  if (!out.empty()) out.front().primary = true;
  return out;
}

std::vector<ws::Monitor> Native::monitors() const {
  std::vector<ws::Monitor> out = monitorsOf(0);
  if (out.empty()) {
    for (const ws::Rect& r : outputDeviceRects()) {
      if (r.width() > 0) out.push_back(ws::Monitor{r, false});
    }
    if (!out.empty()) out.front().primary = true;
  }
  return out;
}

void Native::layout() {
  const std::vector<ws::Rect> device = outputDeviceRects();
  for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i]->device = device[i];
}

std::uint32_t Native::wantedScale(const Surface& s) const {
  // wl_surface's buffer scale came with wl_compositor 3.
  if (!fractionalPath() && wl_compositor_get_version(compositor_) < 3) return kScaleUnit;
  // A full-screen surface covers its output's pixels. Its preferred scale
  // is no guide before it is shown (KWin tells 1 until then, and the
  // output's scale once it is), and its size is the pond's, fixed when
  // the window is made.
  if (s.role != Role::Windowed) return s.output ? s.output->scale120(fractionalPath()) : kScaleUnit;
  if (fractionalPath() && s.preferred > 0) return s.preferred;
  std::int32_t largest = 1;
  for (const Output* o : s.entered) largest = std::max(largest, o->scale);
  return static_cast<std::uint32_t>(largest) * kScaleUnit;
}

void Native::applyScale(Surface& s) {
  std::uint32_t scale = wantedScale(s);
  // Without a viewport the buffer scale is a whole number.
  if (!fractionalPath()) scale = std::max<std::uint32_t>(scale / kScaleUnit, 1) * kScaleUnit;
  s.scale120 = scale;
  s.width = deviceLength(s.logicalW, scale);
  s.height = deviceLength(s.logicalH, scale);
}

void Native::fit(Surface& s) {
  // The compositor's size wins over the output's we guessed from.
  if (s.pendingW > 0 && s.pendingH > 0) {
    s.logicalW = s.pendingW;
    s.logicalH = s.pendingH;
  }
  applyScale(s);
  if (s.output) {
    s.x = s.output->device.left;
    s.y = s.output->device.top;
  }
}

void Native::surfaceOutputs(wl_surface* wl, wl_output* output, bool entered) {
  Surface* s = surfaceOf(wl);
  if (s == nullptr) return;
  Output* o = nullptr;
  for (auto& candidate : outputs_) {
    if (candidate->wl == output) o = candidate.get();
  }
  std::erase(s->entered, o);
  if (entered && o != nullptr) s->entered.push_back(o);
}

// ---------------------------------------------------------------- surfaces
Surface* Native::makeSurface(ws::HWND owner, Role role, Output* output) {
  auto s = std::make_unique<Surface>();
  s->owner = owner;
  s->role = role;
  s->output = output;
  s->wl = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(s->wl, &Callbacks::kSurface, this);
  if (fractionalPath()) {
    s->viewport = wp_viewporter_get_viewport(viewporter_, s->wl);
    s->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractional_, s->wl);
    wp_fractional_scale_v1_add_listener(s->fractional, &Callbacks::kFractional, s.get());
  }
  surfaces_.push_back(std::move(s));
  return surfaces_.back().get();
}

// A closed surface counts as answered, since no configure may follow, so callers must check closed
// themselves. It gives up after 50 round trips or when the connection fails.
bool Native::waitConfigured(ws::HWND owner) {
  for (int i = 0; i < 50; ++i) {
    bool all = true;
    for (auto& s : surfaces_) {
      if (s->owner == owner && !s->configured && !s->closed) all = false;
    }
    if (all) return true;
    if (!roundtrip()) return false;
  }
  return false;
}

Surface* Native::makeFullScreenSurface(ws::HWND owner, Output& o) {
  const Role role = layerShell_ ? Role::Overlay : Role::Fullscreen;
  Surface* s = makeSurface(owner, role, &o);
  s->logicalW = o.rect.width();
  s->logicalH = o.rect.height();
  if (role == Role::Overlay) {
    s->layer = zwlr_layer_shell_v1_get_layer_surface(layerShell_, s->wl, o.wl,
                                                     ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, kNamespace);
    zwlr_layer_surface_v1_add_listener(s->layer, &Callbacks::kLayer, s);
    zwlr_layer_surface_v1_set_anchor(
        s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                      ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        s->layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  } else {
    s->xdg = xdg_wm_base_get_xdg_surface(wmBase_, s->wl);
    xdg_surface_add_listener(s->xdg, &Callbacks::kXdgSurface, s);
    s->toplevel = xdg_surface_get_toplevel(s->xdg);
    xdg_toplevel_add_listener(s->toplevel, &Callbacks::kToplevel, s);
    xdg_toplevel_set_title(s->toplevel, "Rainpond");
    xdg_toplevel_set_app_id(s->toplevel, kNamespace);
    xdg_toplevel_set_fullscreen(s->toplevel, o.wl);
  }
  wl_surface_commit(s->wl);
  return s;
}

bool Native::createFullScreen(ws::HWND owner, std::int32_t& w, std::int32_t& h) {
  bool any = false;
  for (auto& o : outputs_) {
    // One still being described is covered once it is (followOutputs).
    if (!o->ready()) continue;
    makeFullScreenSurface(owner, *o);
    any = true;
  }
  if (!any || !waitConfigured(owner)) return false;
  for (auto& s : surfaces_) {
    if (s->owner == owner && s->closed) return false;
  }
  layout();
  ws::Rect all{};
  for (auto& s : surfaces_) {
    if (s->owner != owner) continue;
    fit(*s);
    s->placed = true;
    all.right = std::max(all.right, s->x + s->width);
    all.bottom = std::max(all.bottom, s->y + s->height);
  }
  for (auto& o : outputs_) o->changed = false;
  outputsChanged_ = false;
  fullScreen_.push_back(owner);
  w = all.width();
  h = all.height();
  return true;
}

void Native::followOutputs() {
  if (fullScreen_.empty()) return;
  bool again = outputsChanged_ || !lostOutput_.empty();
  outputsChanged_ = false;
  for (auto& o : outputs_) {
    if (!o->ready()) continue;
    again = again || o->changed;
    o->changed = false;
    for (ws::HWND owner : fullScreen_) {
      const bool covered = std::any_of(surfaces_.begin(), surfaces_.end(), [&](const auto& s) {
        return s->owner == owner && s->output == o.get() && !s->closed;
      });
      if (!covered) makeFullScreenSurface(owner, *o);
    }
  }
  for (const auto& s : surfaces_) {
    if (s->role == Role::Windowed || s->owner == 0 || s->closed || !s->configured) continue;
    // Shown for the first time, or given another size (a new mode or
    // scale of its output).
    if (!s->placed || (s->pendingW > 0 && s->pendingW != s->logicalW) ||
        (s->pendingH > 0 && s->pendingH != s->logicalH))
      again = true;
  }
  if (!again) return;
  layout();
  for (ws::HWND owner : fullScreen_) {
    const std::vector<ws::Monitor> before = monitorsOf(owner);
    bool shown = false;
    for (auto& s : surfaces_) {
      // One whose output went (a full-screen window the compositor keeps)
      // stays where it was, out of the monitors.
      if (s->owner != owner || s->closed || !s->configured || s->role == Role::Windowed ||
          s->output == nullptr)
        continue;
      const std::int32_t w = s->width, h = s->height;
      fit(*s);
      if (!s->placed || s->width != w || s->height != h) {
        // Black at the new size until the window's next picture: never the
        // old picture stretched, nor the desktop beside it.
        s->placed = true;
        showBlack(*s);
        shown = true;
      }
    }
    const bool lost = std::erase(lostOutput_, owner) > 0;
    if (shown || lost || monitorsOf(owner) != before)
      listener_->post(owner, ws::WM_DISPLAYCHANGE, 0, 0);
  }
  lostOutput_.clear();
  flush();
}

bool Native::createWindowed(ws::HWND owner, const std::string& title, std::int32_t w,
                            std::int32_t h) {
  if (!wmBase_) return false;
  Surface* s = makeSurface(owner, Role::Windowed, nullptr);
  // Asked for in pixels; until the window lies on an output, a pixel is a
  // logical one.
  s->width = s->logicalW = std::max(w, 1);
  s->height = s->logicalH = std::max(h, 1);
  s->xdg = xdg_wm_base_get_xdg_surface(wmBase_, s->wl);
  xdg_surface_add_listener(s->xdg, &Callbacks::kXdgSurface, s);
  s->toplevel = xdg_surface_get_toplevel(s->xdg);
  xdg_toplevel_add_listener(s->toplevel, &Callbacks::kToplevel, s);
  xdg_toplevel_set_title(s->toplevel, title.c_str());
  xdg_toplevel_set_app_id(s->toplevel, kNamespace);
  wl_surface_commit(s->wl);
  if (!waitConfigured(owner)) return false;
  // The first size is the one asked for; the compositor's later ones come
  // as resizes.
  s->pendingW = s->pendingH = 0;
  return !s->closed;
}

void Native::map(ws::HWND owner) {
  for (auto& s : surfaces_) {
    if (s->owner == owner && s->drawn < 0) showBlack(*s);
  }
  flush();
}

void Native::showBlack(Surface& s) {
  ShmBuffer* b = writableBuffer(s);
  if (b == nullptr) return;
  std::memset(b->data, 0, b->size);
  s.drawn = static_cast<int>(b - s.buffers);
  s.dirty = true;
  if (s.frame == nullptr) present(s);
}

void Native::destroy(ws::HWND owner) {
  std::erase(fullScreen_, owner);
  std::erase(lostOutput_, owner);
  std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& s) {
    if (s->owner != owner && !(s->closed && s->owner == 0)) return false;
    release(*s);
    return true;
  });
  flush();
}

void Native::release(Surface& s) {
  if (keyboardFocus_ == &s) keyboardFocus_ = nullptr;
  forgetPointerOn(&s);
  if (s.frame) wl_callback_destroy(s.frame);
  if (s.fractional) wp_fractional_scale_v1_destroy(s.fractional);
  if (s.viewport) wp_viewport_destroy(s.viewport);
  if (s.layer) zwlr_layer_surface_v1_destroy(s.layer);
  if (s.toplevel) xdg_toplevel_destroy(s.toplevel);
  if (s.xdg) xdg_surface_destroy(s.xdg);
  wl_surface_destroy(s.wl);
  releaseBuffer(s.buffers[0]);
  releaseBuffer(s.buffers[1]);
}

Surface* Native::surfaceOf(wl_surface* wl) {
  for (auto& s : surfaces_) {
    if (s->wl == wl) return s.get();
  }
  return nullptr;
}

// The buffer to draw the next picture into: the one still waiting for its
// frame callback, else one the compositor has let go of (the other one
// first, so that the newest picture stays whole until the next is ready),
// made anew when the surface's size has changed. Null when the compositor
// holds both.
ShmBuffer* Native::writableBuffer(Surface& s) {
  const std::int32_t scale =
      fractionalPath() ? 1 : static_cast<std::int32_t>(s.scale120 / kScaleUnit);
  if (s.dirty && s.drawn >= 0) {
    ShmBuffer& b = s.buffers[s.drawn];
    if (b.width == s.width && b.height == s.height && b.scale == scale) return &b;
  }
  const int other = s.drawn == 0 ? 1 : 0;
  for (ShmBuffer* candidate : {&s.buffers[other], &s.buffers[1 - other]}) {
    ShmBuffer& b = *candidate;
    if (b.busy) continue;
    if (b.wl == nullptr || b.width != s.width || b.height != s.height) {
      if (!makeBuffer(shm_, b, s.width, s.height, WL_SHM_FORMAT_XRGB8888, s.width * 4)) {
        return nullptr;
      }
    }
    b.scale = scale;
    return &b;
  }
  return nullptr;
}

void Native::present(Surface& s) {
  if (s.drawn < 0 || s.closed) return;
  ShmBuffer& b = s.buffers[s.drawn];
  if (s.viewport) {
    // Set with the buffer it belongs to: the logical size it covers.
    if (s.viewportW != s.logicalW || s.viewportH != s.logicalH) {
      wp_viewport_set_destination(s.viewport, s.logicalW, s.logicalH);
      s.viewportW = s.logicalW;
      s.viewportH = s.logicalH;
    }
  } else if (wl_surface_get_version(s.wl) >= WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
    wl_surface_set_buffer_scale(s.wl, b.scale);
  }
  wl_surface_attach(s.wl, b.wl, 0, 0);
  if (wl_surface_get_version(s.wl) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
    wl_surface_damage_buffer(s.wl, 0, 0, b.width, b.height);
  } else {
    wl_surface_damage(s.wl, 0, 0, b.width, b.height);  // the surface's, clipped to it
  }
  s.frame = wl_surface_frame(s.wl);
  s.frameAsked = ws::core::steadyMilliseconds();
  wl_callback_add_listener(s.frame, &kFrameDone, &s);
  wl_surface_commit(s.wl);
  b.busy = true;
  s.dirty = false;
}

// Copies part of src onto each of the owner's surfaces it touches. Window coordinates become
// surface coordinates by subtracting the surface's place: at s.x = 1920, a copy at x = 0 starts at
// -1920, and clipCopy() cuts off what lies outside.
void Native::draw(ws::HWND owner, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  const ws::PixelSurface& src, std::int32_t sx, std::int32_t sy) {
  for (auto& sp : surfaces_) {
    Surface& s = *sp;
    if (s.owner != owner || s.closed) continue;
    // The window's rectangle (x, y, w, h) as seen from this surface.
    ws::ClippedCopy c;
    if (!ws::clipCopy(s.width, s.height, src.width, src.height, x - s.x, y - s.y, w, h, sx, sy,
                      c)) {
      continue;
    }
    const ShmBuffer* before = s.drawn >= 0 ? &s.buffers[s.drawn] : nullptr;
    ShmBuffer* b = writableBuffer(s);
    if (b == nullptr) continue;  // the compositor is behind: this picture is dropped
    const bool whole = c.x == 0 && c.y == 0 && c.w == s.width && c.h == s.height;
    // The two buffers take turns, so the other one holds an older picture. If b is the waiting
    // buffer itself, the rest is already there. The sizes must match because the copy runs over
    // the whole of b.
    if (!whole && before != nullptr && before != b && before->width == b->width &&
        before->height == b->height) {
      // A part of the picture: the rest stays as last shown.
      std::memcpy(b->data, before->data, b->size);
    }
    ws::copyPixels(b->surface(), c.x, c.y, c.w, c.h, src, c.sx, c.sy);
    s.drawn = static_cast<int>(b - s.buffers);
    s.dirty = true;
    // With a callback outstanding the picture stays marked dirty, and dispatchPending() sends it
    // later.
    if (s.frame == nullptr) present(s);
  }
  flush();
}

// Puts the window's picture together from the newest buffer of each surface, whether already sent
// or still waiting. Surfaces without a picture leave their part of dst unchanged; false means
// there was none at all.
bool Native::read(ws::HWND owner, const ws::PixelSurface& dst) {
  bool any = false;
  for (auto& s : surfaces_) {
    if (s->owner != owner || s->drawn < 0) continue;
    const ShmBuffer& b = s->buffers[s->drawn];
    ws::copyPixels(dst, s->x, s->y, b.width, b.height, b.surface(), 0, 0);
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------- screen copy
namespace {

// What the compositor reports about one output's copy. copyScreen() polls these flags between
// round trips.
struct Capture {
  std::uint32_t format = 0;
  std::int32_t width = 0, height = 0, stride = 0;
  bool offered = false, yInvert = false, ready = false, failed = false;
};

// Four entries are enough because the manager is bound at version 1, which has just these events.
const zwlr_screencopy_frame_v1_listener kCapture = {
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t w,
       std::uint32_t h, std::uint32_t stride) {
      auto* c = static_cast<Capture*>(data);
      c->format = format;
      c->width = static_cast<std::int32_t>(std::min<std::uint32_t>(w, 1u << 15));
      c->height = static_cast<std::int32_t>(std::min<std::uint32_t>(h, 1u << 15));
      c->stride = static_cast<std::int32_t>(std::min<std::uint32_t>(stride, 1u << 17));
      c->offered = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
      static_cast<Capture*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
      static_cast<Capture*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Capture*>(data)->failed = true; },
};

// How long a copy of one output may take to come.
constexpr int kCaptureWaitMs = 2000;

// Little-endian 32-bit formats whose bytes are B, G, R, X as ours, or
// R, G, B, X.
bool ourOrder(std::uint32_t f) {
  return f == WL_SHM_FORMAT_XRGB8888 || f == WL_SHM_FORMAT_ARGB8888;
}
bool swappedOrder(std::uint32_t f) {
  return f == WL_SHM_FORMAT_XBGR8888 || f == WL_SHM_FORMAT_ABGR8888;
}

}  // namespace

bool Native::copyScreen(const ws::PixelSurface& dst) {
  if (!screencopy_ || outputs_.empty()) return false;
  layout();
  // The waits below dispatch what the compositor sends, outputs that come
  // and go among it: each output is found again by its name after them.
  std::vector<std::uint32_t> names;
  for (const auto& o : outputs_) {
    if (o->ready()) names.push_back(o->name);  // else no place in the span yet
  }
  const auto named = [this](std::uint32_t name) -> Output* {
    for (const auto& o : outputs_) {
      if (o->name == name) return o.get();
    }
    return nullptr;
  };
  bool any = false;
  for (std::uint32_t name : names) {
    const Output* o = named(name);
    if (o == nullptr) continue;  // gone during an earlier copy
    Capture cap;
    zwlr_screencopy_frame_v1* frame =
        zwlr_screencopy_manager_v1_capture_output(screencopy_, 0, o->wl);
    zwlr_screencopy_frame_v1_add_listener(frame, &kCapture, &cap);
    // The compositor answers when it next draws the output, which a busy
    // or slow one may take a while to do: waited for by time, not by a
    // number of round trips.
    waitFor([&cap] { return cap.offered || cap.failed; }, kCaptureWaitMs);
    ShmBuffer shot;
    const bool usable = cap.offered && !cap.failed &&
                        (ourOrder(cap.format) || swappedOrder(cap.format)) && cap.width > 0 &&
                        cap.height > 0 && cap.stride >= cap.width * 4;
    if (usable && makeBuffer(shm_, shot, cap.width, cap.height, cap.format, cap.stride)) {
      zwlr_screencopy_frame_v1_copy(frame, shot.wl);
      waitFor([&cap] { return cap.ready || cap.failed; }, kCaptureWaitMs);
    }
    o = named(name);
    if (cap.ready && o != nullptr) {
      ws::PixelSurface from = shot.surface();
      if (cap.yInvert) {
        from.bits += static_cast<std::ptrdiff_t>(cap.height - 1) * cap.stride;
        from.pitch = -from.pitch;
      }
      if (swappedOrder(cap.format)) {
        for (std::int32_t row = 0; row < cap.height; ++row) {
          std::uint8_t* p = shot.data + static_cast<std::ptrdiff_t>(row) * cap.stride;
          for (std::int32_t col = 0; col < cap.width; ++col) std::swap(p[col * 4], p[col * 4 + 2]);
        }
      }
      // The copy is in the output's device pixels, as the saver draws:
      // it goes where the output lies in the window, pixel for pixel.
      ws::copyPixels(dst, o->device.left, o->device.top, std::min(cap.width, o->device.width()),
                     std::min(cap.height, o->device.height()), from, 0, 0);
      any = true;
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    releaseBuffer(shot);
  }
  return any;
}

// ---------------------------------------------------------------- input
void Native::keymap(int fd, std::uint32_t size) {
  // Without a context (xkbcommon could not make one) keys still end the
  // run, by their codes.
  if (xkb_ == nullptr || size == 0) return;
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return;
  // The text ends at its NUL or at the mapping's end, whichever is first.
  const char* text = static_cast<const char*>(map);
  xkb_keymap* km = xkb_keymap_new_from_buffer(
      xkb_, text, ::strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(map, size);
  if (km == nullptr) return;
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = km;
  xkbState_ = xkb_state_new(km);
}

void Native::key(std::uint32_t code) {
  Surface* s = keyboardFocus_;
  if (s == nullptr || s->owner == 0) return;
  // Wayland's key codes are the kernel's; xkb's are 8 higher.
  const std::uint32_t sym = xkbState_ ? xkb_state_key_get_one_sym(xkbState_, code + 8) : 0;
  // Without a keymap the symbol is 0, and virtualKeyOf() falls back to the key code, so the press
  // still arrives.
  listener_->post(s->owner, ws::WM_KEYDOWN, virtualKeyOf(sym, code), 0);
}

void Native::pointerAt(wl_surface* wl, double sx, double sy, bool entering) {
  if (entering) pointerFocus_ = surfaceOf(wl);
  Surface* s = pointerFocus_;
  if (s == nullptr || s->owner == 0) return;
  // Kept as the device pixel of the surface it is on, which stays where
  // it is on the screen when the outputs are laid out again (one went, or
  // changed its place or scale): a pointer that did not move has not moved.
  last_ = PointerPlace{s, sx * s->width / std::max(s->logicalW, 1),
                       sy * s->height / std::max(s->logicalH, 1)};
  const auto [x, y] = devicePlace(last_);
  // Only motion counts: where the pointer entered is the compositor's
  // guess (mutter's is some 20 pixels off; the motion after it tells the
  // real place).
  if (entering) return;
  if (first_.on == nullptr) first_ = last_;
  listener_->post(s->owner, ws::WM_MOUSEMOVE, 0,
                  pointParam(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)));
}

// Positions in the window's device pixels, which span all outputs, so
// that a move from one output's surface to the next is a move like any
// other and the tolerance counts pixels of the screen.
std::pair<double, double> Native::devicePlace(const PointerPlace& p) {
  return {p.dx + p.on->x, p.dy + p.on->y};
}

void Native::forgetPointerOn(const Surface* s) {
  if (first_.on == s || last_.on == s) {
    // Measured anew from the next motion.
    first_ = last_ = PointerPlace{};
  }
  if (pointerFocus_ == s) pointerFocus_ = nullptr;
}

void Native::button(std::uint32_t code) {
  Surface* s = pointerFocus_;
  if (s == nullptr || s->owner == 0) return;
  const auto [x, y] = last_.on ? devicePlace(last_) : std::pair{0.0, 0.0};
  const ws::LPARAM at = pointParam(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  switch (code) {
    case BTN_LEFT:
      listener_->post(s->owner, ws::WM_LBUTTONDOWN, 0, at);
      break;
    case BTN_RIGHT:
      listener_->post(s->owner, ws::WM_RBUTTONDOWN, 0, at);
      break;
    case BTN_MIDDLE:
      listener_->post(s->owner, ws::WM_MBUTTONDOWN, 0, at);
      break;
    default:
      break;  // further buttons mean nothing here
  }
}

ws::Point Native::pointer() const {
  // The first motion set both.
  if (first_.on == nullptr) return {};
  // Both where their surfaces lie now. Whole pixels from the first
  // position: a move of 5.5 is one of 5.
  const auto [fx, fy] = devicePlace(first_);
  const auto [lx, ly] = devicePlace(last_);
  return {static_cast<std::int32_t>(lx - fx), static_cast<std::int32_t>(ly - fy)};
}

}  // namespace wlplat
