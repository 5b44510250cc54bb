// A tiny Wayland compositor for tests: it serves a seat and
// ext-idle-notify-v1 and nothing else. Idle notifications fire after their
// timeout without "input"; SIGUSR1 is input: every notification that had
// fired is resumed, and all start counting again. Prints the socket's name
// on stdout once it listens; ends on SIGTERM. It stands in for the
// compositors that offer ext-idle-notify-v1 (KWin 5.27, sway 1.8 and later)
// where the sway 1.7 the tests run offers only org_kde_kwin_idle.
//
// With one or more --output WxH@SCALE (logical size, scale such as 1, 2 or
// 1.5) it also shows surfaces, for the saver's scale checks: outputs side by
// side (wl_output with its integer scale, the mode in device pixels,
// xdg-output's logical size), wl_shm, xdg-shell (full-screen and ordinary
// toplevels), viewports, and with --fractional the fractional-scale
// protocol, which tells a surface scale 1 until its first buffer and then
// the scale of where it lies, as KWin 5.27 does. A surface lies on its
// full-screen output, an ordinary one on every output. The seat has a
// keyboard that enters each shown toplevel; SIGUSR1 is also the key X on
// it. Every commit of a buffer is a line on stdout:
//   commit fullscreen|window OUTPUT buffer=WxH scale=N viewport=WxH blocks=SHARE
// (OUTPUT the output's index or -, viewport 0x0 when none is set, SHARE the
// part of the buffer's aligned 2x2 blocks that are of one colour).
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "ext-idle-notify-v1-server-protocol.h"
#include "fractional-scale-v1-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"
#include "xdg-shell-server-protocol.h"

namespace {

// Runs one event loop in which timers, signals and client requests all arrive as callbacks, so the
// global lists they share need no locks. main reads the outputs first, because whether there are
// any decides which globals are offered and whether the seat has a keyboard. Requests on a surface
// and its viewport store pending values in a Surf; surfaceCommit makes them current, sends the
// first configure, prints the line for a buffer and, at the first buffer, the enter events.
// Resource destroy callbacks take entries out of the lists, whether the client asked for it or
// disconnected.
struct Notification {
  wl_resource* resource = nullptr;
  wl_event_source* timer = nullptr;
  // In milliseconds, as the client asked; arm() deals with 0.
  std::uint32_t timeout = 0;
  // True from the idled event until the next input, so each resumed event answers exactly one
  // idled event.
  bool idle = false;
};

// A list, not a vector: each timer holds the address of its entry, which must not move when others
// are added or erased.
std::list<Notification> g_notes;
wl_display* g_display = nullptr;

void sendKey();

// A delay of 0 would disarm the timer, so a timeout of 0 becomes 1 ms and fires almost at once.
// Arming again replaces the earlier deadline: with a timeout of 5000, input at 3000 ms moves the
// event to 8000 ms.
void arm(Notification& n) { wl_event_source_timer_update(n.timer, n.timeout ? n.timeout : 1); }

// The timer fires once per arming, so after the idled event nothing more comes until onInput arms
// it again.
int onTimer(void* data) {
  auto* n = static_cast<Notification*>(data);
  if (!n->idle) {
    n->idle = true;
    ext_idle_notification_v1_send_idled(n->resource);
  }
  return 0;
}

// The event loop calls this as an ordinary callback, not in signal context, so it may walk lists
// and send events. Notifications that had not fired yet restart their count without an event to
// the client.
int onInput(int, void*) {
  for (Notification& n : g_notes) {
    if (n.idle) ext_idle_notification_v1_send_resumed(n.resource);
    n.idle = false;
    arm(n);
  }
  // Without outputs there are no keyboards in the list, and this sends nothing.
  sendKey();
  return 0;
}

// Only makes wl_display_run return; main then does the cleaning up.
int onTerm(int, void*) {
  wl_display_terminate(g_display);
  return 0;
}

// Serves the destructor requests of many interfaces. The bookkeeping is left to each resource's
// destroy callback, which also runs when a client disconnects without asking.
void destroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

// Binds a global that keeps nothing of its own: `impl` serves its requests.
template <const wl_interface& interface, const auto& impl>
void bindGlobal(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  // libwayland keeps the pointer to `impl`, which therefore has to be an object that lives as long
  // as the program; the template parameter ensures that.
  wl_resource* r = wl_resource_create(client, &interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &impl, nullptr, nullptr);
}

// Offers such a global.
template <const wl_interface& interface, const auto& impl>
void addGlobal(int version) {
  wl_global_create(g_display, &interface, version, nullptr, &bindGlobal<interface, impl>);
}

const struct ext_idle_notification_v1_interface kNoteImpl = {destroyResource};

// The timer goes before the entry, since it holds a pointer to it and could otherwise fire on
// freed memory.
void noteGone(wl_resource* r) {
  for (auto it = g_notes.begin(); it != g_notes.end(); ++it) {
    if (it->resource == r) {
      wl_event_source_remove(it->timer);
      g_notes.erase(it);
      return;
    }
  }
}

// The seat argument is ignored: input counts for every notification alike.
void getNotification(wl_client* client, wl_resource* notifier, std::uint32_t id,
                     std::uint32_t timeout, wl_resource*) {
  wl_resource* r = wl_resource_create(client, &ext_idle_notification_v1_interface,
                                      wl_resource_get_version(notifier), id);
  // The entry is made in the list first, so that the address given to the timer is its final one.
  Notification& n = g_notes.emplace_back();
  n.resource = r;
  n.timeout = timeout;
  n.timer = wl_event_loop_add_timer(wl_display_get_event_loop(g_display), &onTimer, &n);
  wl_resource_set_implementation(r, &kNoteImpl, nullptr, &noteGone);
  arm(n);
}

const struct ext_idle_notifier_v1_interface kNotifierImpl = {destroyResource, getNotification};

// Fills the pointer and touch slots of the seat, and answers for the keyboard when there are no
// outputs. The error is fatal to the client's connection.
void seatGet(wl_client* client, wl_resource*, std::uint32_t) {
  wl_client_post_implementation_error(client, "this seat has no such device");
}
void seatRelease(wl_client*, wl_resource* r) { wl_resource_destroy(r); }
void getKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id);
// The order is that of the protocol's requests: pointer, keyboard, touch, release. The same holds
// for the other tables of handlers here.
const struct wl_seat_interface kSeatImpl = {seatGet, getKeyboard, seatGet, seatRelease};

// ---------------------------------------------------------------- surfaces
struct OutputSpec {
  // Outputs lie in one row, so y is 0 for all of them and is not kept.
  std::int32_t x = 0, w = 0, h = 0;  // logical
  // In 120ths, the unit of the fractional-scale protocol: 120 is scale 1, 180 is 1.5.
  std::uint32_t scale120 = 120;
};
std::vector<OutputSpec> g_outputs;
bool g_fractional = false;
// One entry for each binding, so a client that binds an output twice has two. The index is stored
// in the pointer itself and must not be dereferenced.
std::list<wl_resource*> g_outputResources;  // user data: the output's index
std::list<wl_resource*> g_keyboards;
std::uint32_t g_serial = 1;

// Rounds to the nearest pixel, halves up: 1281 at 180 gives (230580 + 60) / 120 = 1922. The
// product is taken in 64 bits so that a large size does not overflow.
std::int32_t device(std::int32_t logical, std::uint32_t scale120) {
  return static_cast<std::int32_t>((std::int64_t{logical} * scale120 + 60) / 120);
}

// The state of one wl_surface. Pending values wait for a commit and then stay in force for later
// ones. The pointers to its xdg, viewport and fractional objects are not owned: partGone clears
// them when such an object goes first, and surfaceGone cuts the link from the other side.
struct Surf {
  wl_resource* resource = nullptr;
  wl_resource* pendingBuffer = nullptr;
  // Tells a commit that follows an attach from one that only changes other state. Attaching a null
  // buffer sets it too, but then there is nothing to print.
  bool attached = false;
  std::int32_t pendingScale = 1, scale = 1;
  std::int32_t pendingVpW = 0, pendingVpH = 0, vpW = 0, vpH = 0;
  wl_resource* xdgSurface = nullptr;
  wl_resource* toplevel = nullptr;
  wl_resource* viewport = nullptr;
  wl_resource* fractional = nullptr;
  // -1 for an ordinary window, otherwise an index into g_outputs.
  int fullscreen = -1;  // the output asked for
  // Both are set once and never cleared, so the first configure and the enter events go out once
  // per surface.
  bool configured = false, mapped = false;
  // Frame callbacks asked for since the last commit, answered by the next one.
  std::vector<wl_resource*> frames;
};
// A list because the resources of a surface and its parts keep the address of its entry as user
// data.
std::list<Surf> g_surfaces;

// Null for a part whose surface is already gone, so handlers of parts have to check it.
Surf* surf(wl_resource* r) { return static_cast<Surf*>(wl_resource_get_user_data(r)); }

// An object of a surface going before the surface: the surface forgets it.
void partGone(wl_resource* r) {
  if (Surf* s = surf(r)) {
    for (wl_resource** part : {&s->xdgSurface, &s->toplevel, &s->viewport, &s->fractional}) {
      if (*part == r) *part = nullptr;
    }
  }
}

void destroyResource(wl_client*, wl_resource* r);

void keyboardGone(wl_resource* r) { g_keyboards.remove(r); }
const struct wl_keyboard_interface kKeyboardImpl = {destroyResource};

void getKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
  if (g_outputs.empty()) {
    seatGet(client, seat, id);
    return;
  }
  wl_resource* r =
      wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
  wl_resource_set_implementation(r, &kKeyboardImpl, nullptr, &keyboardGone);
  // Keyboards of all clients share this list; surfaceCommit picks out those of the surface's
  // client when it sends enter.
  g_keyboards.push_back(r);
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* km =
      ctx ? xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  char* text = km ? xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  if (text) {
    // The size counts the closing zero byte, as the text format of the keymap is handed over as a
    // C string.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
    // The keymap is sent only if it was written whole. libwayland duplicates the descriptor when
    // it queues the event, so it can be closed right after.
    if (fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size)) {
      wl_keyboard_send_keymap(r, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                              static_cast<std::uint32_t>(size));
    }
    if (fd >= 0) ::close(fd);
    std::free(text);
  }
  if (km) xkb_keymap_unref(km);
  if (ctx) xkb_context_unref(ctx);
}

// The key X (evdev code 45), pressed and let go, on every keyboard.
void sendKey() {
  for (wl_resource* k : g_keyboards) {
    // Press and release are separate events, each with a serial of its own; the time is 0 for
    // both.
    wl_keyboard_send_key(k, g_serial++, 0, 45, WL_KEYBOARD_KEY_STATE_PRESSED);
    wl_keyboard_send_key(k, g_serial++, 0, 45, WL_KEYBOARD_KEY_STATE_RELEASED);
  }
}

// For ordinary windows, which lie on every output: with outputs at 1 and 1.5 it gives 180. It is
// never below 120.
std::uint32_t largestScale() {
  std::uint32_t s = 120;
  for (const OutputSpec& o : g_outputs) s = std::max(s, o.scale120);
  return s;
}

// The part of a buffer's aligned 2x2 blocks that are of one colour.
double uniformBlocks(wl_shm_buffer* b) {
  // Takes a sample: every seventh row of blocks and every fifth block in it, which for 1920x1080
  // is 78 x 192 = 14976 blocks. The steps of 14 and 10 pixels are even, so the blocks stay
  // aligned. A picture drawn at half size and doubled pixel by pixel gives 1.000, one drawn in
  // full detail gives less.
  const std::int32_t w = wl_shm_buffer_get_width(b), h = wl_shm_buffer_get_height(b);
  const std::int32_t stride = wl_shm_buffer_get_stride(b);
  // The client can shrink the shared memory while it is read; between begin and end libwayland
  // catches the resulting SIGBUS. The two calls must stay paired.
  wl_shm_buffer_begin_access(b);
  const auto* data = static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(b));
  std::size_t same = 0, total = 0;
  for (std::int32_t y = 0; y + 1 < h; y += 2 * 7) {
    for (std::int32_t x = 0; x + 1 < w; x += 2 * 5) {
      auto px = [&](std::int32_t dx, std::int32_t dy) {
        std::uint32_t v;
        // Reads four bytes for a pixel and drops the top one, so that differing alpha or padding
        // does not make equal colours differ.
        std::memcpy(&v, data + static_cast<std::ptrdiff_t>(y + dy) * stride + (x + dx) * 4, 4);
        return v & 0xFFFFFFu;
      };
      same += px(0, 0) == px(1, 0) && px(0, 0) == px(0, 1) && px(0, 0) == px(1, 1);
      ++total;
    }
  }
  wl_shm_buffer_end_access(b);
  // A buffer less than two pixels wide or high has no block and counts as uniform, which avoids
  // dividing by zero.
  return total ? static_cast<double>(same) / static_cast<double>(total) : 1.0;
}

void surfaceAttach(wl_client*, wl_resource* r, wl_resource* buffer, std::int32_t, std::int32_t) {
  // Only noted here; the buffer is read at the commit.
  surf(r)->pendingBuffer = buffer;
  surf(r)->attached = true;
}
void surfaceDamage(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) {}
void surfaceFrame(wl_client* client, wl_resource* r, std::uint32_t id) {
  // wl_callback has no requests, so the resource needs no implementation.
  surf(r)->frames.push_back(wl_resource_create(client, &wl_callback_interface, 1, id));
}
void surfaceRegion(wl_client*, wl_resource*, wl_resource*) {}
void surfaceTransform(wl_client*, wl_resource*, std::int32_t) {}
void surfaceScale(wl_client*, wl_resource* r, std::int32_t scale) { surf(r)->pendingScale = scale; }
void surfaceOffset(wl_client*, wl_resource*, std::int32_t, std::int32_t) {}

// A negative `output` means all of them. Only the client's own wl_output resources are used, since
// an event cannot name an object of another client.
void sendEnter(Surf& s, int output) {
  for (wl_resource* o : g_outputResources) {
    if (wl_resource_get_client(o) != wl_resource_get_client(s.resource)) continue;
    if (output < 0 || reinterpret_cast<std::intptr_t>(wl_resource_get_user_data(o)) == output)
      wl_surface_send_enter(s.resource, o);
  }
}

void surfaceCommit(wl_client*, wl_resource* r) {
  Surf& s = *surf(r);
  // Made current before anything else, so that the line printed below shows the values of this
  // very commit.
  s.scale = s.pendingScale;
  s.vpW = s.pendingVpW;
  s.vpH = s.pendingVpH;
  // The first commit after the toplevel was made gets the configure that xdg-shell clients wait
  // for before they attach a buffer. A full-screen request must have come by then to set its size
  // and state; otherwise 0x0 leaves the size to the client.
  if (s.toplevel && !s.configured) {
    s.configured = true;
    wl_array states;
    wl_array_init(&states);
    std::int32_t w = 0, h = 0;
    if (s.fullscreen >= 0) {
      w = g_outputs[static_cast<std::size_t>(s.fullscreen)].w;
      h = g_outputs[static_cast<std::size_t>(s.fullscreen)].h;
      auto* state = static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t)));
      *state = XDG_TOPLEVEL_STATE_FULLSCREEN;
    }
    xdg_toplevel_send_configure(s.toplevel, w, h, &states);
    wl_array_release(&states);
    // Must follow the toplevel's configure: this event closes the group and carries the serial to
    // acknowledge.
    xdg_surface_send_configure(s.xdgSurface, g_serial++);
  }
  if (s.attached && s.pendingBuffer) {
    // Null for a buffer that is not shared memory: no line is printed for it, but it is released
    // and shows the surface all the same.
    wl_shm_buffer* b = wl_shm_buffer_get(s.pendingBuffer);
    if (b) {
      std::printf("commit %s %s buffer=%dx%d scale=%d viewport=%dx%d blocks=%.3f\n",
                  s.fullscreen >= 0 ? "fullscreen" : "window",
                  s.fullscreen >= 0 ? std::to_string(s.fullscreen).c_str() : "-",
                  wl_shm_buffer_get_width(b), wl_shm_buffer_get_height(b), s.scale, s.vpW, s.vpH,
                  uniformBlocks(b));
      // Stdout to a pipe is buffered in blocks, so without this a reader would wait for the line.
      std::fflush(stdout);
    }
    // The pixels have been read and nothing is kept, so the client can have the buffer back at
    // once.
    wl_buffer_send_release(s.pendingBuffer);
    // The first buffer shows the surface. Only now does it learn its outputs and its real
    // fractional scale, so a client that follows the scale draws its first buffer at 1 and a later
    // one at, say, 180/120.
    if (!s.mapped) {
      s.mapped = true;
      sendEnter(s, s.fullscreen);
      if (s.fractional) {
        wp_fractional_scale_v1_send_preferred_scale(
            s.fractional, s.fullscreen >= 0
                              ? g_outputs[static_cast<std::size_t>(s.fullscreen)].scale120
                              : largestScale());
      }
      wl_array keys;
      wl_array_init(&keys);
      // No keys are held on entering, hence the empty array.
      for (wl_resource* k : g_keyboards) {
        if (wl_resource_get_client(k) == wl_resource_get_client(r))
          wl_keyboard_send_enter(k, g_serial++, r, &keys);
      }
      wl_array_release(&keys);
    }
  }
  // Uses up the attach, so a commit without a new one prints nothing.
  s.attached = false;
  s.pendingBuffer = nullptr;
  // Answered at once, without waiting for a display refresh, so the client's drawing is not paced.
  // A callback fires once and is then destroyed.
  for (wl_resource* f : s.frames) {
    wl_callback_send_done(f, 0);
    wl_resource_destroy(f);
  }
  s.frames.clear();
}

void surfaceDamageBuffer(wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t) {}

const struct wl_surface_interface kSurfaceImpl = {
    destroyResource, surfaceAttach,       surfaceDamage, surfaceFrame,
    surfaceRegion,   surfaceRegion,       surfaceCommit, surfaceTransform,
    surfaceScale,    surfaceDamageBuffer, surfaceOffset};

void surfaceGone(wl_resource* r) {
  Surf* s = surf(r);
  for (wl_resource* f : s->frames) wl_resource_destroy(f);
  // The client may keep these objects after the surface. With null as user data their handlers and
  // partGone do nothing instead of reaching into the erased entry.
  for (wl_resource* other : {s->viewport, s->fractional, s->xdgSurface, s->toplevel}) {
    if (other) wl_resource_set_user_data(other, nullptr);
  }
  // Erased last, as `s` points into the list; it is compared by address because a Surf has no
  // other identity.
  g_surfaces.remove_if([&](const Surf& x) { return &x == s; });
}

// Regions accept their requests and keep nothing, as the surface ignores the regions it is given.
const struct wl_region_interface kRegionImpl = {
    destroyResource,
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}};

void createSurface(wl_client* client, wl_resource* compositor, std::uint32_t id) {
  Surf& s = g_surfaces.emplace_back();
  s.resource =
      wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(compositor), id);
  wl_resource_set_implementation(s.resource, &kSurfaceImpl, &s, &surfaceGone);
}
void createRegion(wl_client* client, wl_resource*, std::uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_region_interface, 1, id);
  wl_resource_set_implementation(r, &kRegionImpl, nullptr, nullptr);
}
const struct wl_compositor_interface kCompositorImpl = {createSurface, createRegion};

// ---------------------------------------------------------------- outputs
const struct wl_output_interface kOutputImpl = {destroyResource};
void outputGone(wl_resource* r) { g_outputResources.remove(r); }

// `data` is the output's index cast to a pointer. It is passed on as the resource's user data,
// from which sendEnter, getXdgOutput and toplevelFullscreen read it back.
void bindOutput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  const auto index = reinterpret_cast<std::intptr_t>(data);
  const OutputSpec& o = g_outputs[static_cast<std::size_t>(index)];
  wl_resource* r = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kOutputImpl, data, &outputGone);
  g_outputResources.push_back(r);
  wl_output_send_geometry(r, o.x, 0, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN, "rainpond", "test",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  // For 1280x720 at 1.5 the mode is 1920x1080, while the integer scale below is rounded up: (180 +
  // 119) / 120 = 2.
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, device(o.w, o.scale120), device(o.h, o.scale120),
                      60000);
  // A client must not be sent events newer than the version it bound, hence the checks. The done
  // event comes last, as it tells the client that the set is complete.
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
    wl_output_send_scale(r, static_cast<std::int32_t>((o.scale120 + 119) / 120));
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(r);
}

const struct zxdg_output_v1_interface kXdgOutputImpl = {destroyResource};
void getXdgOutput(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource* output) {
  const auto index = reinterpret_cast<std::intptr_t>(wl_resource_get_user_data(output));
  const OutputSpec& o = g_outputs[static_cast<std::size_t>(index)];
  const int version = wl_resource_get_version(manager);
  wl_resource* r = wl_resource_create(client, &zxdg_output_v1_interface, version, id);
  wl_resource_set_implementation(r, &kXdgOutputImpl, nullptr, nullptr);
  zxdg_output_v1_send_logical_position(r, o.x, 0);
  zxdg_output_v1_send_logical_size(r, o.w, o.h);
  // From version 3 on, xdg-output's own done event is replaced by that of wl_output, which is sent
  // below where the output's version has it.
  if (version < 3) zxdg_output_v1_send_done(r);
  if (wl_resource_get_version(output) >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(output);
}
const struct zxdg_output_manager_v1_interface kXdgOutputManagerImpl = {destroyResource,
                                                                       getXdgOutput};

// ---------------------------------------------------------------- xdg-shell
void toplevelFullscreen(wl_client*, wl_resource* r, wl_resource* output) {
  Surf* s = surf(r);
  // The surface may have gone before its toplevel.
  if (s == nullptr) return;
  // No output named means the first one. It exists, since xdg-shell is offered only when there are
  // outputs.
  s->fullscreen =
      output ? static_cast<int>(reinterpret_cast<std::intptr_t>(wl_resource_get_user_data(output)))
             : 0;
}
// Apart from destroy and full-screen, the requests are accepted and ignored, so that a client can
// set a title or limits without an error.
const struct xdg_toplevel_interface kToplevelImpl = {
    destroyResource,
    [](wl_client*, wl_resource*, wl_resource*) {},
    [](wl_client*, wl_resource*, const char*) {},
    [](wl_client*, wl_resource*, const char*) {},
    [](wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {},
    [](wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::uint32_t) {},
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*) {},
    [](wl_client*, wl_resource*) {},
    toplevelFullscreen,
    [](wl_client*, wl_resource*) {},
    [](wl_client*, wl_resource*) {},
};

void getToplevel(wl_client* client, wl_resource* xdg, std::uint32_t id) {
  Surf* s = surf(xdg);
  wl_resource* r =
      wl_resource_create(client, &xdg_toplevel_interface, wl_resource_get_version(xdg), id);
  wl_resource_set_implementation(r, &kToplevelImpl, s, &partGone);
  // This pointer is what makes the next commit send a configure.
  if (s) s->toplevel = r;
}
const struct xdg_surface_interface kXdgSurfaceImpl = {
    destroyResource,
    getToplevel,
    [](wl_client* client, wl_resource*, std::uint32_t, wl_resource*, wl_resource*) {
      wl_client_post_implementation_error(client, "no popups here");
    },
    [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](wl_client*, wl_resource*, std::uint32_t) {},
};

void getXdgSurface(wl_client* client, wl_resource* base, std::uint32_t id, wl_resource* surface) {
  Surf* s = surf(surface);
  wl_resource* r =
      wl_resource_create(client, &xdg_surface_interface, wl_resource_get_version(base), id);
  wl_resource_set_implementation(r, &kXdgSurfaceImpl, s, &partGone);
  s->xdgSurface = r;
}
// Popups need a positioner, so both are refused with an error. Pongs are ignored, as no ping is
// sent.
const struct xdg_wm_base_interface kWmBaseImpl = {
    destroyResource,
    [](wl_client* client, wl_resource*, std::uint32_t) {
      wl_client_post_implementation_error(client, "no positioners here");
    },
    getXdgSurface,
    [](wl_client*, wl_resource*, std::uint32_t) {},
};

// ---------------------------------------------------------------- scales
const struct wp_viewport_interface kViewportImpl = {
    destroyResource,
    [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {},
    [](wl_client*, wl_resource* r, std::int32_t w, std::int32_t h) {
      // Takes effect at the next commit, like the buffer scale. The source rectangle, handled
      // above, is ignored.
      if (Surf* s = surf(r)) {
        s->pendingVpW = w;
        s->pendingVpH = h;
      }
    },
};
void getViewport(wl_client* client, wl_resource* viewporter, std::uint32_t id,
                 wl_resource* surface) {
  Surf* s = surf(surface);
  wl_resource* r =
      wl_resource_create(client, &wp_viewport_interface, wl_resource_get_version(viewporter), id);
  wl_resource_set_implementation(r, &kViewportImpl, s, &partGone);
  s->viewport = r;
}
const struct wp_viewporter_interface kViewporterImpl = {destroyResource, getViewport};

const struct wp_fractional_scale_v1_interface kFractionalImpl = {destroyResource};
void getFractional(wl_client* client, wl_resource* manager, std::uint32_t id,
                   wl_resource* surface) {
  Surf* s = surf(surface);
  wl_resource* r = wl_resource_create(client, &wp_fractional_scale_v1_interface,
                                      wl_resource_get_version(manager), id);
  wl_resource_set_implementation(r, &kFractionalImpl, s, &partGone);
  // Kept so that the first buffer's commit can send the real scale.
  s->fractional = r;
  // As KWin 5.27: scale 1 until the surface is shown.
  wp_fractional_scale_v1_send_preferred_scale(r, 120);
}
const struct wp_fractional_scale_manager_v1_interface kFractionalManagerImpl = {destroyResource,
                                                                                getFractional};

// WxH@SCALE, placed right of the outputs before it.
bool parseOutput(const char* text) {
  int w = 0, h = 0;
  double scale = 0;
  // All three parts must be there and positive. The cap of 16 keeps scale120 at 1920 or less.
  if (std::sscanf(text, "%dx%d@%lf", &w, &h, &scale) != 3 || w <= 0 || h <= 0 || scale <= 0 ||
      scale > 16)
    return false;
  OutputSpec o;
  // With 1920x1080@1 given first, a second output starts at x = 1920, in logical pixels.
  o.x = g_outputs.empty() ? 0 : g_outputs.back().x + g_outputs.back().w;
  o.w = w;
  o.h = h;
  // Rounded, not cut off, so that a product a hair below a whole number does not lose a 120th;
  // 1.25 gives 150.
  o.scale120 = static_cast<std::uint32_t>(std::lround(scale * 120));
  g_outputs.push_back(o);
  return true;
}

void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kSeatImpl, nullptr, nullptr);
  // Has to agree with getKeyboard, which refuses a keyboard when there are no outputs.
  wl_seat_send_capabilities(r, g_outputs.empty() ? 0 : WL_SEAT_CAPABILITY_KEYBOARD);
  if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(r, "seat0");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An --output with a missing or unreadable value falls through to the usage message and exit
    // code 2.
    if (arg == "--output" && i + 1 < argc && parseOutput(argv[i + 1])) {
      ++i;
    } else if (arg == "--fractional") {
      g_fractional = true;
    } else {
      std::fprintf(stderr, "usage: idle_compositor [--output WxH@SCALE]... [--fractional]\n");
      return 2;
    }
  }
  g_display = wl_display_create();
  const char* socket = g_display ? wl_display_add_socket_auto(g_display) : nullptr;
  if (!socket) {
    std::fprintf(stderr, "idle_compositor: cannot listen (XDG_RUNTIME_DIR?)\n");
    return 1;
  }
  wl_global_create(g_display, &wl_seat_interface, 7, nullptr, &bindSeat);
  addGlobal<ext_idle_notifier_v1_interface, kNotifierImpl>(1);
  if (!g_outputs.empty()) {
    wl_display_init_shm(g_display);
    addGlobal<wl_compositor_interface, kCompositorImpl>(4);
    addGlobal<xdg_wm_base_interface, kWmBaseImpl>(1);
    addGlobal<zxdg_output_manager_v1_interface, kXdgOutputManagerImpl>(2);
    addGlobal<wp_viewporter_interface, kViewporterImpl>(1);
    if (g_fractional) {
      addGlobal<wp_fractional_scale_manager_v1_interface, kFractionalManagerImpl>(1);
    }
    for (std::size_t i = 0; i < g_outputs.size(); ++i) {
      // The index travels as the global's data; g_outputs must not change from here on.
      wl_global_create(g_display, &wl_output_interface, 3,
                       reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), &bindOutput);
    }
  }
  wl_event_loop* loop = wl_display_get_event_loop(g_display);
  // The signals are taken over before the socket's name is printed, so a test that has read the
  // name can send SIGUSR1 at once without killing the process.
  wl_event_loop_add_signal(loop, SIGUSR1, &onInput, nullptr);
  wl_event_loop_add_signal(loop, SIGTERM, &onTerm, nullptr);
  std::printf("%s\n", socket);
  std::fflush(stdout);
  wl_display_run(g_display);
  // Clients go first, while the display and its event loop still exist: their destroy callbacks
  // remove timers from that loop.
  wl_display_destroy_clients(g_display);
  wl_display_destroy(g_display);
  return 0;
}
