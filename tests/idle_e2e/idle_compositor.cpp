// A tiny Wayland compositor for the idle watcher's tests: it serves a seat
// and ext-idle-notify-v1 and nothing else. Idle notifications fire after
// their timeout without "input"; SIGUSR1 is input: every notification that
// had fired is resumed, and all start counting again. Prints the socket's
// name on stdout once it listens; ends on SIGTERM.
#include <signal.h>
#include <wayland-server.h>

#include <cstdint>
#include <cstdio>
#include <list>

#include "ext-idle-notify-v1-server-protocol.h"

namespace {

// Each notification a client asks for becomes one list entry with its own timer, and callbacks on
// the display's single event loop move it between counting and idle. A timer that runs out marks
// its entry idle and tells the client; input resumes the idle entries and restarts every timer. An
// entry lives as long as its protocol resource, whose destructor removes both the timer and the
// entry.
struct Notification {
  wl_resource* resource = nullptr;
  wl_event_source* timer = nullptr;
  std::uint32_t timeout = 0;
  bool idle = false;
};

// A list, because each timer keeps a pointer to its entry: addresses must stay put while others
// come and go.
std::list<Notification> g_notes;
wl_display* g_display = nullptr;

// A timer update of 0 would disarm the timer, so a timeout of 0 becomes 1 ms and still fires.
void arm(Notification& n) { wl_event_source_timer_update(n.timer, n.timeout ? n.timeout : 1); }

// The timer fires once per arming, so an idle entry stays quiet until onInput arms it again.
int onTimer(void* data) {
  auto* n = static_cast<Notification*>(data);
  if (!n->idle) {
    n->idle = true;
    ext_idle_notification_v1_send_idled(n->resource);
  }
  return 0;
}

int onInput(int, void*) {
  for (Notification& n : g_notes) {
    if (n.idle) ext_idle_notification_v1_send_resumed(n.resource);
    n.idle = false;
    arm(n);
  }
  return 0;
}

int onTerm(int, void*) {
  wl_display_terminate(g_display);
  return 0;
}

void destroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

const struct ext_idle_notification_v1_interface kNoteImpl = {destroyResource};

// Runs on a destroy request and also when the client disconnects. The timer goes first, since its
// data points into the entry being erased.
void noteGone(wl_resource* r) {
  for (auto it = g_notes.begin(); it != g_notes.end(); ++it) {
    if (it->resource == r) {
      wl_event_source_remove(it->timer);
      g_notes.erase(it);
      return;
    }
  }
}

void getNotification(wl_client* client, wl_resource* notifier, std::uint32_t id,
                     std::uint32_t timeout, wl_resource*) {
  wl_resource* r = wl_resource_create(client, &ext_idle_notification_v1_interface,
                                      wl_resource_get_version(notifier), id);
  Notification& n = g_notes.emplace_back();
  n.resource = r;
  n.timeout = timeout;
  n.timer = wl_event_loop_add_timer(wl_display_get_event_loop(g_display), &onTimer, &n);
  wl_resource_set_implementation(r, &kNoteImpl, nullptr, &noteGone);
  arm(n);
}

const struct ext_idle_notifier_v1_interface kNotifierImpl = {destroyResource, getNotification};

void bindNotifier(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* r =
      wl_resource_create(client, &ext_idle_notifier_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kNotifierImpl, nullptr, nullptr);
}

// Stands in for the pointer, keyboard and touch requests alike, which share this signature; the
// seat announces no capabilities, so asking for a device is an error.
void seatGet(wl_client* client, wl_resource*, std::uint32_t) {
  wl_client_post_implementation_error(client, "this seat has no devices");
}
void seatRelease(wl_client*, wl_resource* r) { wl_resource_destroy(r); }
const struct wl_seat_interface kSeatImpl = {seatGet, seatGet, seatGet, seatRelease};

void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource* r = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kSeatImpl, nullptr, nullptr);
  wl_seat_send_capabilities(r, 0);
  if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(r, "seat0");
}

}  // namespace

int main() {
  g_display = wl_display_create();
  const char* socket = g_display ? wl_display_add_socket_auto(g_display) : nullptr;
  if (!socket) {
    std::fprintf(stderr, "idle_compositor: cannot listen (XDG_RUNTIME_DIR?)\n");
    return 1;
  }
  wl_global_create(g_display, &wl_seat_interface, 7, nullptr, &bindSeat);
  wl_global_create(g_display, &ext_idle_notifier_v1_interface, 1, nullptr, &bindNotifier);
  wl_event_loop* loop = wl_display_get_event_loop(g_display);
  // The loop takes these signals through a descriptor, so the handlers run between other events
  // and may send messages. They are in place before the name is printed, so a reader of it can
  // signal at once.
  wl_event_loop_add_signal(loop, SIGUSR1, &onInput, nullptr);
  wl_event_loop_add_signal(loop, SIGTERM, &onTerm, nullptr);
  std::printf("%s\n", socket);
  // Into a pipe stdout is buffered, and the loop below would hold the name back until the end.
  std::fflush(stdout);
  wl_display_run(g_display);
  // Clients go while the loop still exists, because noteGone removes their timers from it.
  wl_display_destroy_clients(g_display);
  wl_display_destroy(g_display);
  return 0;
}
