// Where the idle watcher learns that the user is idle, one source per
// desktop family:
//
//   ext-idle-notify-v1        Wayland compositors of today (respects their
//                             idle inhibitors)
//   org_kde_kwin_idle         its predecessor (older wlroots, KWin)
//   org.gnome.Mutter.IdleMonitor   GNOME, on the session bus
//   MIT-SCREEN-SAVER          X11: the server's idle time
//
// Every source is event-driven through the GLib main loop: the Wayland ones
// and Mutter's send events; X11 is asked again when the time would be up,
// and while the user is idle once a second for the end of it.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <wayland-client.h>

#include <cstring>
#include <string>
#include <utility>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/idle/idle.h"

namespace linuxplat::idle {
namespace {

// ------------------------------------------------------------------ Wayland
class WaylandIdle : public IdleSource {
 public:
  // Only stores the callbacks; open() does the work that can fail. The destructor checks each
  // member for null, so it can clean up after an open() that stopped at any step.
  WaylandIdle(const IdleEvents& events) : events_(events) {}
  ~WaylandIdle() override {
    // The loop source goes first, since its callback uses this object. The protocol objects then
    // go before the globals they came from, and the connection last, because the destroy calls
    // above it still need it.
    if (watch_) g_source_remove(watch_);
    if (extNote_) ext_idle_notification_v1_destroy(extNote_);
    if (kdeTimeout_) org_kde_kwin_idle_timeout_release(kdeTimeout_);
    if (ext_) ext_idle_notifier_v1_destroy(ext_);
    if (kde_) org_kde_kwin_idle_destroy(kde_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  // Connects and finds the globals; false with the reasons for each protocol.
  bool open(std::uint32_t ms, std::string& extWhy, std::string& kdeWhy) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // libwayland falls back to a default socket name when the variable is unset, so without this
    // test the watcher could join a display its environment does not name.
    if (!name || !*name) {
      extWhy = kdeWhy = "no Wayland display (WAYLAND_DISPLAY is not set)";
      return false;
    }
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      extWhy = kdeWhy = std::string("cannot connect to the Wayland display ") + name;
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* reg, std::uint32_t id, const char* iface, std::uint32_t) {
          auto* self = static_cast<WaylandIdle*>(data);
          // The first seat announced is kept; on a compositor with several seats, input on the
          // others is not followed.
          if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
            self->seat_ = static_cast<wl_seat*>(wl_registry_bind(reg, id, &wl_seat_interface, 1));
          } else if (std::strcmp(iface, ext_idle_notifier_v1_interface.name) == 0) {
            self->ext_ = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(reg, id, &ext_idle_notifier_v1_interface, 1));
          } else if (std::strcmp(iface, org_kde_kwin_idle_interface.name) == 0) {
            self->kde_ = static_cast<org_kde_kwin_idle*>(
                wl_registry_bind(reg, id, &org_kde_kwin_idle_interface, 1));
          }
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    // The globals are announced as events, so seat_, ext_ and kde_ are still null until this round
    // trip has run the listener. The choice of protocol below depends on it.
    if (wl_display_roundtrip(display_) < 0) {
      extWhy = kdeWhy = std::string("the Wayland display ") + name + " failed";
      return false;
    }
    if (!seat_) {
      extWhy = kdeWhy = "the compositor offers no seat";
      return false;
    }
    // The newer protocol wins when both are offered, and then neither reason string is written.
    // The compositor does the timing: it gets ms once and sends one event when the seat has been
    // idle that long and another on the next activity.
    if (ext_) {
      name_ = "ext-idle-notify-v1";
      extNote_ = ext_idle_notifier_v1_get_idle_notification(ext_, ms, seat_);
      static const ext_idle_notification_v1_listener l = {
          [](void* d, ext_idle_notification_v1*) { static_cast<WaylandIdle*>(d)->events_.idle(); },
          [](void* d, ext_idle_notification_v1*) {
            static_cast<WaylandIdle*>(d)->events_.active();
          }};
      ext_idle_notification_v1_add_listener(extNote_, &l, this);
    } else if (kde_) {
      // Filled although open() goes on to succeed: it records why the older protocol was taken.
      extWhy = "the compositor does not offer it";
      name_ = "org_kde_kwin_idle";
      kdeTimeout_ = org_kde_kwin_idle_get_idle_timeout(kde_, seat_, ms);
      static const org_kde_kwin_idle_timeout_listener l = {
          [](void* d, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdle*>(d)->events_.idle(); },
          [](void* d, org_kde_kwin_idle_timeout*) {
            static_cast<WaylandIdle*>(d)->events_.active();
          }};
      org_kde_kwin_idle_timeout_add_listener(kdeTimeout_, &l, this);
    } else {
      extWhy = kdeWhy = "the compositor does not offer it";
      return false;
    }
    // The requests so far may only sit in the client's buffer. The loop below waits for input
    // alone, so unsent ones could leave the compositor unaware of the notification and the watcher
    // waiting for good.
    wl_display_flush(display_);
    watch_ =
        g_unix_fd_add(wl_display_get_fd(display_),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onReadable, this);
    return true;
  }

  std::string name() const override { return name_; }

 private:
  // Runs when the socket has something to read; the dispatch calls the listeners set in open(), so
  // events_.idle() and events_.active() are called from inside it. A hangup with data still
  // pending is dispatched first, and the loss is reported once nothing is readable or the dispatch
  // fails.
  static gboolean onReadable(gint, GIOCondition cond, gpointer data) {
    auto* self = static_cast<WaylandIdle*>(data);
    if ((cond & G_IO_IN) == 0 || wl_display_dispatch(self->display_) < 0) {
      // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten here; otherwise the
      // destructor would remove an id that no longer exists.
      self->watch_ = 0;
      self->events_.lost("the Wayland compositor has gone");
      return G_SOURCE_REMOVE;
    }
    wl_display_flush(self->display_);
    return G_SOURCE_CONTINUE;
  }

  // A copy, so the caller's IdleEvents need not outlive the source.
  IdleEvents events_;
  std::string name_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* ext_ = nullptr;
  // At most one of extNote_ and kdeTimeout_ is set, depending on the protocol open() chose.
  ext_idle_notification_v1* extNote_ = nullptr;
  org_kde_kwin_idle* kde_ = nullptr;
  org_kde_kwin_idle_timeout* kdeTimeout_ = nullptr;
  guint watch_ = 0;
};

// -------------------------------------------------------------------- GNOME
constexpr const char* kMutterName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kMutterPath = "/org/gnome/Mutter/IdleMonitor/Core";

// Lets GNOME's compositor count the idle time and listens for its WatchFired signal. Two watch ids
// drive it: the idle watch, added once in open(), and a user-active watch, added anew each time
// the idle one fires. onFired() compares the signal's id with both and ignores the rest, since the
// signal also reports other programs' watches.
class MutterIdle : public IdleSource {
 public:
  MutterIdle(const IdleEvents& events) : events_(events) {}
  ~MutterIdle() override {
    // The session bus connection is shared within the process and may outlive this object, so
    // dropping the reference is not enough: callbacks left subscribed would run on a destroyed
    // object.
    if (signal_) g_dbus_connection_signal_unsubscribe(bus_, signal_);
    if (vanished_) g_bus_unwatch_name(vanished_);
    if (bus_) g_object_unref(bus_);
  }

  bool open(std::uint32_t ms, std::string& why) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      why = std::string("no session bus (") + error->message + ")";
      g_error_free(error);
      return false;
    }
    // Subscribed first: a watch could fire before its id is known.
    signal_ = g_dbus_connection_signal_subscribe(bus_, kMutterName, kMutterName, "WatchFired",
                                                 kMutterPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                 &onFired, this, nullptr);
    GVariant* reply = call("AddIdleWatch", g_variant_new("(t)", static_cast<guint64>(ms)), why);
    if (!reply) return false;
    g_variant_get(reply, "(u)", &idleWatch_);
    g_variant_unref(reply);
    // Begun only after AddIdleWatch has been answered: GDBus also calls the vanished handler when
    // a name has no owner at the start, which would report a loss on a desktop that never had the
    // monitor.
    vanished_ = g_bus_watch_name_on_connection(bus_, kMutterName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               nullptr, &onVanished, this, nullptr);
    return true;
  }

  std::string name() const override { return kMutterName; }

 private:
  // Calls the monitor and waits up to 2 seconds, without having the bus start the service. The
  // caller owns the reply and must unref it; on null, why holds the reason. Floating params are
  // consumed by the call.
  GVariant* call(const char* method, GVariant* params, std::string& why) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kMutterName, kMutterPath, kMutterName, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    if (!reply) {
      why = g_dbus_error_is_remote_error(error) &&
                    std::strstr(error->message, "ServiceUnknown") != nullptr
                ? std::string("not on the session bus")
                : std::string(error->message);
      g_error_free(error);
    }
    return reply;
  }

  static void onFired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    if (id == self->idleWatch_) {
      // Idle: a one-shot watch tells when the user is back.
      std::string why;
      // Added before idle() is reported, because that callback may take a while and the user may
      // come back meanwhile. A signal arriving during this blocking call is delivered later from
      // the main loop, when activeWatch_ is already set.
      if (GVariant* r = self->call("AddUserActiveWatch", nullptr, why)) {
        g_variant_get(r, "(u)", &self->activeWatch_);
        g_variant_unref(r);
      }
      self->events_.idle();
    } else if (id == self->activeWatch_ && id != 0) {
      // The watch is used up once it has fired; zero marks that none is pending until the next
      // idle period.
      self->activeWatch_ = 0;
      self->events_.active();
    }
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<MutterIdle*>(data)->events_.lost("GNOME's idle monitor has left the session bus");
  }

  IdleEvents events_;
  GDBusConnection* bus_ = nullptr;
  guint signal_ = 0;
  guint vanished_ = 0;
  guint32 idleWatch_ = 0;
  guint32 activeWatch_ = 0;
};

// ---------------------------------------------------------------------- X11
class X11Idle : public IdleSource {
 public:
  // Keeps the idle time, unlike the other sources: the X server only tells how long it has had no
  // input, and check() makes the comparison.
  X11Idle(const IdleEvents& events, std::uint32_t ms) : events_(events), ms_(ms) {}
  ~X11Idle() override {
    if (timer_) g_source_remove(timer_);
    if (watch_) g_source_remove(watch_);
    if (info_) XFree(info_);
    if (dpy_) XCloseDisplay(dpy_);
  }

  // An empty display means the one in DISPLAY. On failure why is filled; refuse is written only
  // when an XScreenSaver daemon is found, so the caller must set it to false beforehand.
  bool open(const std::string& display, std::string& why, bool& refuse) {
    const char* env = std::getenv("DISPLAY");
    if (display.empty() && (!env || !*env)) {
      why = "no X display (DISPLAY is not set)";
      return false;
    }
    dpy_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    // env is not null when it is used: an empty display with DISPLAY unset has returned above.
    const std::string shown = display.empty() ? std::string(env) : display;
    if (!dpy_) {
      why = "cannot open the X display " + shown;
      return false;
    }
    if (xscreensaverRuns()) {
      why = "an XScreenSaver daemon runs on the display " + shown +
            " and starts its own savers: choose Rainpond in xscreensaver-settings instead";
      // Sets this failure apart from a display that merely cannot be used: the caller gives up
      // with the reason instead of listing what it tried.
      refuse = true;
      return false;
    }
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(dpy_, &event, &error)) {
      why = "the X display " + shown + " has no MIT-SCREEN-SAVER extension";
      return false;
    }
    info_ = XScreenSaverAllocInfo();
    if (!info_) {
      why = "out of memory";
      return false;
    }
    watch_ =
        g_unix_fd_add(ConnectionNumber(dpy_),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onReadable, this);
    // The first look from the loop: the watcher is not ready for events
    // while the source is still being opened.
    timer_ = g_timeout_add(0, &onTimer, this);
    return true;
  }

  std::string name() const override { return "MIT-SCREEN-SAVER"; }

  // Scans the windows anew on each call, since a daemon may start long after open() found none.
  std::string otherSaver() override {
    return xscreensaverRuns() ? "an XScreenSaver daemon has started on the display" : "";
  }

  std::string blanked() override {
    int dummy = 0;
    if (DPMSQueryExtension(dpy_, &dummy, &dummy)) {
      CARD16 level = 0;
      BOOL on = False;
      // The power level counts only while DPMS is enabled; standby and suspend are reported as off
      // too.
      if (DPMSInfo(dpy_, &level, &on) && on && level != DPMSModeOn) return "the display is off";
    }
    // Refills info_, the same buffer check() reads the idle time from.
    if (XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info_) &&
        info_->state == ScreenSaverOn) {
      return "the X server has blanked the screen";
    }
    return {};
  }

 private:
  static int ignoreError(Display*, XErrorEvent*) { return 0; }

  // An XScreenSaver daemon marks a window of its own, a child of the root
  // window, with _SCREENSAVER_VERSION; its command-line client finds it
  // that way. A child may go between the listing and the look at it: the
  // errors of the scan are dropped.
  bool xscreensaverRuns() {
    // With True the atom is looked up but not created. If no client has ever made it, no window
    // can carry the property and the scan is skipped.
    const Atom version = XInternAtom(dpy_, "_SCREENSAVER_VERSION", True);
    if (version == None) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Errors of earlier requests are brought in now, so that they reach the usual handler and are
    // not swallowed by the one set next.
    XSync(dpy_, False);
    // Xlib's default handler ends the process on a protocol error, so a window closed during the
    // scan would take the watcher with it. The handler is process-wide and must be put back on the
    // way out.
    const XErrorHandler previous = XSetErrorHandler(&ignoreError);
    bool found = false;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for zero bytes: only the type matters, and it comes back as None when the window
        // lacks the property.
        if (XGetWindowProperty(dpy_, children[i], version, 0, 0, False, AnyPropertyType, &type,
                               &format, &items, &after, &data) == Success) {
          found = type != None;
        }
        // Xlib can hand back a buffer even for an empty result, so it is freed whatever the
        // outcome.
        if (data) XFree(data);
      }
      if (children) XFree(children);
    }
    // Waits until the server has handled the whole scan, so that its last errors still meet
    // ignoreError() and not the restored handler.
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    return found;
  }

  static gboolean onReadable(gint, GIOCondition cond, gpointer data) {
    auto* self = static_cast<X11Idle*>(data);
    if (cond & (G_IO_HUP | G_IO_ERR)) {
      self->watch_ = 0;
      self->events_.lost("the X display has gone");
      return G_SOURCE_REMOVE;
    }
    // No events are asked for; drop whatever comes.
    while (XPending(self->dpy_) > 0) {
      XEvent e;
      XNextEvent(self->dpy_, &e);
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean onTimer(gpointer data) {
    auto* self = static_cast<X11Idle*>(data);
    // This one-shot source ends on return; check() stores the id of the next one, so the id must
    // be cleared before that call and not after.
    self->timer_ = 0;
    self->check();
    return G_SOURCE_REMOVE;
  }

  void check() {
    if (!XScreenSaverQueryInfo(dpy_, DefaultRootWindow(dpy_), info_)) {
      // No new timer is set on this path, so polling stops here.
      events_.lost("the X display no longer answers");
      return;
    }
    // Copied before any callback runs: events_.idle() can lead the watcher to call blanked(),
    // which overwrites info_.
    const unsigned long idleMs = info_->idle;
    // The wait while idle, and the shortest one otherwise. With ms_ at 300000 and 120000 ms idle,
    // the next look comes in 180000 ms; at 299500 the 500 ms left are raised to 1000. The
    // subtraction further down cannot wrap, since idle_ is false there only when idleMs is below
    // ms_.
    guint next = 1000;
    if (!idle_ && idleMs >= ms_) {
      idle_ = true;
      events_.idle();
    } else if (idle_ && idleMs < ms_) {
      idle_ = false;
      events_.active();
    }
    // Not idle yet: ask again when the time would be up, if nobody moves.
    if (!idle_) next = static_cast<guint>(ms_ - idleMs) < 1000 ? 1000 : ms_ - idleMs;
    timer_ = g_timeout_add(next, &onTimer, this);
  }

  IdleEvents events_;
  std::uint32_t ms_;
  Display* dpy_ = nullptr;
  XScreenSaverInfo* info_ = nullptr;
  // The state last reported, so that each change calls idle() or active() once and not at every
  // poll.
  bool idle_ = false;
  guint timer_ = 0;
  guint watch_ = 0;
};

}  // namespace

// Returns null when Wayland cannot be used, with a reason for each protocol; the half-opened
// source is cleaned up by its destructor on the way out.
std::unique_ptr<IdleSource> openWaylandIdle(std::uint32_t ms, const IdleEvents& events,
                                            std::string& extWhy, std::string& kdeWhy) {
  auto source = std::make_unique<WaylandIdle>(events);
  if (!source->open(ms, extWhy, kdeWhy)) return nullptr;
  return source;
}

std::unique_ptr<IdleSource> openMutterIdle(std::uint32_t ms, const IdleEvents& events,
                                           std::string& why) {
  auto source = std::make_unique<MutterIdle>(events);
  if (!source->open(ms, why)) return nullptr;
  return source;
}

// Null with refuse set means an XScreenSaver daemon is in charge of the display; null without it
// means only that X11 cannot serve as a source.
std::unique_ptr<IdleSource> openX11Idle(const std::string& display, std::uint32_t ms,
                                        const IdleEvents& events, std::string& why, bool& refuse) {
  auto source = std::make_unique<X11Idle>(events, ms);
  if (!source->open(display, why, refuse)) return nullptr;
  return source;
}

}  // namespace linuxplat::idle
