// rainpond --idle TIME [run options]: runs for the whole session and starts
// the full-screen saver (this program again, /s with the same run options)
// once the user has been idle for TIME, waits for it to end and watches
// again. Everything happens in one GLib main loop: the idle source's events,
// the session bus, the saver's end, the retry timer and the signals.
//
// With --lock-after TIME it asks logind to lock the session TIME after the
// first start of the saver in an idle period, so that the desktop's own
// locker takes over, and ends the saver once logind's LockedHint says the
// locker is up, or 5 seconds after asking when nothing says so. Input
// before the time ends the saver without a lock.
//
// It starts nothing while anything below stands, checked before each start:
//   - an inhibition through org.freedesktop.ScreenSaver (served here when no
//     other program owns that name: browsers ask it while a video plays);
//   - GNOME's session manager reporting an idle inhibitor;
//   - GNOME's screen shield (org.gnome.ScreenSaver) being active;
//   - KDE's power management (PowerDevil's policy agent) holding an
//     inhibition of the screen: on Plasma, ksmserver answers
//     org.freedesktop.ScreenSaver and hands its inhibitions there, and
//     KWin's idle notification does not see them;
//   - logind's LockedHint for this session;
//   - the window system having blanked the screen (X11: DPMS, the server's
//     own saver), or another saver having come (X11: an XScreenSaver daemon).
// One watcher runs per session: it owns the bus name invalid.rainpond.Idle
// (without a session bus, a lock file in $XDG_RUNTIME_DIR).
//
// For tests, RAINPOND_IDLE_TEST_SAVER names a program started in the
// saver's place with the same arguments.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/idle/idle.h"
#include "platform/short_path.h"
#include "platform/startup.h"

extern char** environ;

namespace linuxplat::idle {

namespace {

constexpr const char* kLockName = "invalid.rainpond.Idle";
constexpr const char* kSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
// GNOME session manager's inhibit flag for idleness.
constexpr guint32 kInhibitIdle = 8;
// KDE's power management: its policy agent, and the policy of an
// inhibition that keeps the screen as it is (ChangeScreenSettings).
constexpr const char* kKdePolicyAgent = "org.kde.Solid.PowerManagement.PolicyAgent";
constexpr const char* kKdePolicyAgentPath = "/org/kde/Solid/PowerManagement/PolicyAgent";
constexpr guint32 kKdeScreenSettings = 4;
// A saver that ends within this time, and not with exit code 0, failed.
constexpr gint64 kQuickFailureUs = 5 * G_USEC_PER_SEC;
constexpr std::uint32_t kFirstBackoffMs = 1000;
// How long a screen locker has to tell logind that it is up.
constexpr guint kLockerWaitMs = 5000;

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
// logind's name for the caller's own session.
constexpr const char* kOwnSessionPath = "/org/freedesktop/login1/session/auto";

constexpr const char* kIntrospection =
    "<node>"
    " <interface name='org.freedesktop.ScreenSaver'>"
    "  <method name='Inhibit'>"
    "   <arg type='s' name='application_name' direction='in'/>"
    "   <arg type='s' name='reason_for_inhibit' direction='in'/>"
    "   <arg type='u' name='cookie' direction='out'/>"
    "  </method>"
    "  <method name='UnInhibit'>"
    "   <arg type='u' name='cookie' direction='in'/>"
    "  </method>"
    "  <method name='GetActive'>"
    "   <arg type='b' name='active' direction='out'/>"
    "  </method>"
    " </interface>"
    "</node>";

void say(const std::string& text) { std::cerr << "rainpond: " << text << std::endl; }

std::string timeText(std::uint32_t ms) {
  if (ms % 60000 == 0) {
    const std::uint32_t m = ms / 60000;
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
  }
  const std::uint32_t s = ms / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

struct Inhibition {
  std::string sender;
  std::string app;
  std::string reason;
};

class Watcher {
 public:
  Watcher(const WatchOptions& opt, std::vector<std::string> saverArgs)
      : ms_(opt.idleMs),
        lockAfterMs_(opt.lockAfterMs),
        saverArgs_(std::move(saverArgs)),
        display_(opt.display) {}

  ~Watcher() {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    stopLockCount();
    if (lockedSignal_) g_dbus_connection_signal_unsubscribe(system_, lockedSignal_);
    if (retry_) g_source_remove(retry_);
    if (childWatch_) g_source_remove(childWatch_);
    if (ownerSignal_) g_dbus_connection_signal_unsubscribe(bus_, ownerSignal_);
    for (const guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
    source_.reset();
    if (loop_) g_main_loop_unref(loop_);
    if (system_) g_object_unref(system_);
    if (bus_) g_object_unref(bus_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  int run() {
    // The watcher runs all session long and may be sent big messages: the
    // buffers of one go back to the system once it has been read, rather
    // than staying with the process (glibc would raise its threshold for
    // that after the first).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (const int code = takeSessionLock(); code >= 0) return code;
    if (bus_) serveScreenSaver();
    if (!openSource()) return 1;
    loop_ = g_main_loop_new(nullptr, FALSE);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, &onSignal, this);
    std::string locking;
    if (lockAfterMs_) {
      if (const std::string why = openLogind(); !why.empty()) {
        say("--lock-after: " + why + "; the session will not be locked");
        lockAfterMs_.reset();
      } else {
        locking = "; locking the session " +
                  (*lockAfterMs_ == 0 ? std::string("as the saver starts")
                                      : timeText(*lockAfterMs_) + " after the saver starts");
      }
    }
    say("watching for " + timeText(ms_) + " of idleness through " + source_->name() +
        (servingSaver_ ? "; serving org.freedesktop.ScreenSaver" : "") + locking);
    g_main_loop_run(loop_);
    if (child_ > 0) ::kill(child_, SIGTERM);
    return exitCode_;
  }

 private:
  // -1 to go on; else the exit code.
  int takeSessionLock() {
    if (bus_) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kLockName, 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        if (result == 1 || result == 4) return -1;  // primary owner (already)
        say("an idle watcher already runs in this session");
        return 0;
      }
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') {
      say("cannot tell whether an idle watcher already runs: there is no session bus and "
          "XDG_RUNTIME_DIR is not set");
      return 1;
    }
    const std::string path = std::string(runtime) + "/rainpond-idle.lock";
    lockFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0 && errno == ELOOP) {
      // Someone else's link: the watcher writes through none.
      say("the lock file " + plat::shortPath(path) +
          " is a symbolic link, which the idle watcher does not follow; remove it");
      return 1;
    }
    if (lockFd_ < 0) {
      say("cannot open the lock file " + plat::shortPath(path) + ": " + std::strerror(errno));
      return 1;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        say("an idle watcher already runs in this session");
        return 0;
      }
      say("cannot lock " + plat::shortPath(path) + ": " + std::strerror(errno));
      return 1;
    }
    return -1;
  }

  bool openSource() {
    IdleEvents events;
    events.idle = [this] {
      idle_ = true;
      tryStart();
    };
    events.active = [this] {
      idle_ = false;
      needActivity_ = false;
      lastRefusal_.clear();
      // Back before the time: no lock. Once asked for, the lock stands
      // until the saver it was asked for has ended.
      if (!lockAsked_ || child_ == 0) endLockPeriod();
    };
    events.lost = [this](const std::string& why) {
      say(why + "; the idle watcher ends");
      g_main_loop_quit(loop_);
    };
    std::string extWhy, kdeWhy, mutterWhy, x11Why;
    source_ = openWaylandIdle(ms_, events, extWhy, kdeWhy);
    if (!source_) source_ = openMutterIdle(ms_, events, mutterWhy);
    if (!source_) {
      bool refuse = false;
      source_ = openX11Idle(display_, ms_, events, x11Why, refuse);
      if (refuse) {
        say("not watching: " + x11Why);
        return false;
      }
    }
    if (source_) return true;
    say("cannot tell when the user is idle; tried:\n  ext-idle-notify-v1: " + extWhy +
        "\n  org_kde_kwin_idle: " + kdeWhy + "\n  org.gnome.Mutter.IdleMonitor: " + mutterWhy +
        "\n  X11 MIT-SCREEN-SAVER: " + x11Why);
    return false;
  }

  // --------------------------------------------------- org.freedesktop.ScreenSaver
  void serveScreenSaver() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&onMethod, nullptr, nullptr, {}};
    for (const char* path : kSaverPaths) {
      const guint id = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
      if (id) objects_.push_back(id);
    }
    g_dbus_node_info_unref(node);
    ownerSignal_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onOwnerChanged, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kSaverName, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    servingSaver_ = result == 1 || result == 4;
    if (!servingSaver_) {
      // Another program answers inhibitions: GNOME's hands them to its
      // session manager, KDE's ksmserver to PowerDevil, both asked before
      // each start.
      for (const guint id : objects_) g_dbus_connection_unregister_object(bus_, id);
      objects_.clear();
      g_dbus_connection_signal_unsubscribe(bus_, ownerSignal_);
      ownerSignal_ = 0;
    }
  }

  static void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                       gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const std::string who = sender ? sender : "";
    if (std::strcmp(method, "Inhibit") == 0) {
      const gchar* app = nullptr;
      const gchar* reason = nullptr;
      g_variant_get(params, "(&s&s)", &app, &reason);
      // What a caller may leave here is bounded; past the bounds it is
      // told so, and what it holds already still holds.
      std::size_t own = 0;
      for (const auto& [c, i] : self->inhibitions_) own += i.sender == who ? 1 : 0;
      if (own >= kInhibitsPerCaller || self->inhibitions_.size() >= kInhibitsInAll) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
            own >= kInhibitsPerCaller
                ? "this caller holds 64 inhibitions already: release one first"
                : "1024 inhibitions stand already: release one first");
        return;
      }
      guint32 cookie = self->lastCookie_;
      do {
        ++cookie;
      } while (cookie == 0 || self->inhibitions_.count(cookie) != 0);
      self->lastCookie_ = cookie;
      self->inhibitions_[cookie] =
          Inhibition{who, cutUtf8(app, kInhibitTextBytes), cutUtf8(reason, kInhibitTextBytes)};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
    } else if (std::strcmp(method, "UnInhibit") == 0) {
      guint32 cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      const auto it = self->inhibitions_.find(cookie);
      if (it == self->inhibitions_.end() || it->second.sender != who) {
        g_dbus_method_invocation_return_dbus_error(invocation,
                                                   "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "no such inhibition of this caller");
        return;
      }
      self->inhibitions_.erase(it);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->released();
    } else if (std::strcmp(method, "GetActive") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->child_ > 0));
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
  }

  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    const gchar *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &oldOwner, &newOwner);
    if (*newOwner != '\0' || name[0] != ':') return;
    bool dropped = false;
    for (auto it = self->inhibitions_.begin(); it != self->inhibitions_.end();) {
      if (it->second.sender == name) {
        it = self->inhibitions_.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (dropped) self->released();
  }

  // The last inhibition has gone: if the user is still idle, a full idle
  // time from now.
  void released() {
    if (!inhibitions_.empty() || !idle_ || child_ > 0) return;
    lastRefusal_.clear();
    scheduleRetry(ms_);
  }

  // ---------------------------------------------------------------- starting
  bool remoteTrue(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                  const char* method, GVariant* params, const char* type) {
    if (!bus) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, name, path, iface, method, params, G_VARIANT_TYPE(type),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply) return false;
    gboolean value = FALSE;
    if (std::strcmp(type, "(v)") == 0) {
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(inner);
      g_variant_unref(inner);
    } else {
      g_variant_get(reply, "(b)", &value);
    }
    g_variant_unref(reply);
    return value;
  }

  // Why the saver may not start now; empty when it may.
  std::string refusal() {
    if (!inhibitions_.empty()) {
      const Inhibition& i = inhibitions_.begin()->second;
      return "inhibited by " + printable(i.app.empty() ? i.sender : i.app) +
             (i.reason.empty() ? "" : " (" + printable(i.reason) + ")");
    }
    if (remoteTrue(bus_, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                   "org.gnome.SessionManager", "IsInhibited", g_variant_new("(u)", kInhibitIdle),
                   "(b)")) {
      return "GNOME's session manager has an idle inhibitor";
    }
    if (remoteTrue(bus_, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                   "GetActive", nullptr, "(b)")) {
      return "GNOME's screen shield is up";
    }
    if (remoteTrue(bus_, kKdePolicyAgent, kKdePolicyAgentPath, kKdePolicyAgent, "HasInhibition",
                   g_variant_new("(u)", kKdeScreenSettings), "(b)")) {
      return "KDE's power management keeps the screen on" + kdeInhibitions();
    }
    if (sessionLocked()) return "the session is locked";
    if (std::string why = source_->blanked(); !why.empty()) return why;
    return source_->otherSaver();
  }

  // What KDE's policy agent lists, " (app: reason; …)", or empty: other
  // programs' texts, shown as printable() makes them. The list holds every
  // kind of inhibition; the decision is HasInhibition's.
  std::string kdeInhibitions() {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kKdePolicyAgent, kKdePolicyAgentPath, kKdePolicyAgent, "ListInhibitions", nullptr,
        G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply) return {};
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ss))", &iter);
    std::string text;
    gchar* app = nullptr;
    gchar* reason = nullptr;
    while (g_variant_iter_next(iter, "(ss)", &app, &reason)) {
      text += (text.empty() ? " (" : "; ") + printable(app);
      if (*reason) text += ": " + printable(reason);
      g_free(app);
      g_free(reason);
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return text.empty() ? text : text + ")";
  }

  void tryStart() {
    if (!idle_ || needActivity_ || child_ > 0 || retry_) return;
    if (const std::string why = refusal(); !why.empty()) {
      if (why != lastRefusal_) say("not starting the saver: " + why);
      lastRefusal_ = why;
      scheduleRetry(ms_);
      return;
    }
    lastRefusal_.clear();
    start();
  }

  void start() {
    const char* test = std::getenv("RAINPOND_IDLE_TEST_SAVER");
    const std::string program = test && *test ? test : "/proc/self/exe";
    std::vector<char*> argv;
    for (std::string& a : saverArgs_) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      say("cannot start the saver (" + program + "): " + std::strerror(err));
      failed();
      return;
    }
    child_ = pid;
    started_ = g_get_monotonic_time();
    childWatch_ = g_child_watch_add(pid, &onChildEnded, this);
    // The lock counts from the first start in an idle period: a saver
    // started again after a failure goes on with the same count.
    if (lockAfterMs_ && !lockCounting_ && !lockAsked_) {
      lockCounting_ = true;
      if (*lockAfterMs_ == 0) {
        askLock();
      } else {
        lockTimer_ = g_timeout_add(*lockAfterMs_, &onLockTime, this);
      }
    }
  }

  static void onChildEnded(GPid pid, gint status, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    g_spawn_close_pid(pid);
    self->child_ = 0;
    self->childWatch_ = 0;
    const bool quick = g_get_monotonic_time() - self->started_ < kQuickFailureUs;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool forLock = self->endingForLock_;
    self->endingForLock_ = false;
    if (quick && !clean && !forLock) {
      say(WIFEXITED(status)
              ? "the saver ended at once with exit code " + std::to_string(WEXITSTATUS(status))
              : "the saver ended at once by signal " +
                    std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
      self->failed();
      return;
    }
    // Ended, most likely by the user coming back: wait for them to be
    // idle again. Their input may have been reported before the saver's
    // end, and then the source no longer says idle.
    self->backoffMs_ = 0;
    self->needActivity_ = self->idle_;
    self->endLockPeriod();
  }

  // ------------------------------------------------------------------ locking
  // Finds this session at logind and follows its LockedHint; empty, else
  // why the session cannot be locked.
  std::string openLogind() {
    if (!system_) return "there is no system bus";
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        system_, kLogindName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "GetSession", g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, &error);
    if (!reply) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      const std::string name = remote ? remote : "";
      g_free(remote);
      std::string why;
      if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
          name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        why = "there is no logind on the system bus";
      } else if (name == "org.freedesktop.login1.NoSessionForPID") {
        why =
            "logind knows no session of this watcher (was it started outside the login "
            "session?)";
      } else {
        why = "logind does not answer (" + printable(error->message, 200) + ")";
      }
      g_error_free(error);
      return why;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    lockedSignal_ = g_dbus_connection_signal_subscribe(
        system_, kLogindName, "org.freedesktop.DBus.Properties", "PropertiesChanged", path,
        kLogindSession, G_DBUS_SIGNAL_FLAGS_NONE, &onSessionChanged, this, nullptr);
    g_variant_unref(reply);
    return {};
  }

  bool sessionLocked() {
    return remoteTrue(system_, kLogindName, kOwnSessionPath, "org.freedesktop.DBus.Properties",
                      "Get", g_variant_new("(ss)", kLogindSession, "LockedHint"), "(v)");
  }

  static gboolean onLockTime(gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    self->lockTimer_ = 0;
    self->askLock();
    return G_SOURCE_REMOVE;
  }

  // The desktop's own locker takes over: logind tells it to lock (GNOME's
  // and KDE's shields, swayidle's lock command), and it says when it is up
  // through LockedHint.
  void askLock() {
    lockAsked_ = true;
    say(*lockAfterMs_ == 0 ? std::string("asking logind to lock the session")
                           : "asking logind to lock the session: the saver started " +
                                 timeText(*lockAfterMs_) + " ago");
    g_dbus_connection_call(system_, kLogindName, kOwnSessionPath, kLogindSession, "Lock", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel_, &onLockReply, this);
    lockWait_ = g_timeout_add(kLockerWaitMs, &onLockerWait, this);
  }

  static void onLockReply(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      auto* self = static_cast<Watcher*>(data);
      say("cannot lock the session: " + printable(error->message, 200));
      if (self->lockWait_) g_source_remove(self->lockWait_);
      self->lockWait_ = 0;
    }
    g_error_free(error);
  }

  // No word from a locker: the saver ends all the same, since a locker that
  // does not tell logind (swaylock) may be up beneath it, and would take
  // the user's input unseen.
  static gboolean onLockerWait(gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    self->lockWait_ = 0;
    if (self->sessionLocked()) {
      self->locked();
      return G_SOURCE_REMOVE;
    }
    if (!self->toldNoLocker_) {
      self->toldNoLocker_ = true;
      say("no screen locker has told logind within 5 seconds that the session is locked; ending "
          "the saver so that a locker that does not tell it can show");
    }
    self->endForLock();
    return G_SOURCE_REMOVE;
  }

  // A change of the session's properties: LockedHint is read back from
  // logind itself, whoever sent the signal.
  static void onSessionChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (self->lockAsked_ && self->child_ > 0 && !self->endingForLock_ && self->sessionLocked()) {
      self->locked();
    }
  }

  // The locker is on the screen: the saver it was asked for ends.
  void locked() {
    if (lockWait_) g_source_remove(lockWait_);
    lockWait_ = 0;
    if (child_ > 0 && !endingForLock_) say("the session is locked; ending the saver");
    endForLock();
  }

  void endForLock() {
    if (child_ > 0 && !endingForLock_) {
      endingForLock_ = true;
      ::kill(child_, SIGTERM);
    }
  }

  void stopLockCount() {
    if (lockTimer_) g_source_remove(lockTimer_);
    if (lockWait_) g_source_remove(lockWait_);
    lockTimer_ = lockWait_ = 0;
  }

  // The idle period is over (the user is back, or the saver has ended):
  // the next start counts afresh.
  void endLockPeriod() {
    stopLockCount();
    lockCounting_ = false;
    lockAsked_ = false;
  }

  void failed() {
    backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : backoffMs_ * 2;
    if (backoffMs_ > ms_) backoffMs_ = ms_;
    say("trying again in " + timeText(backoffMs_ < 1000 ? 1000 : backoffMs_ / 1000 * 1000) +
        " if the user is still idle");
    scheduleRetry(backoffMs_);
  }

  void scheduleRetry(std::uint32_t ms) {
    if (retry_) g_source_remove(retry_);
    retry_ = g_timeout_add(ms < 1000 ? 1000 : ms, &onRetry, this);
  }

  static gboolean onRetry(gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    self->retry_ = 0;
    self->tryStart();
    return G_SOURCE_REMOVE;
  }

  static gboolean onSignal(gpointer data) {
    g_main_loop_quit(static_cast<Watcher*>(data)->loop_);
    return G_SOURCE_CONTINUE;
  }

  const std::uint32_t ms_;
  std::optional<std::uint32_t> lockAfterMs_;
  std::vector<std::string> saverArgs_;
  const std::string display_;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* system_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<IdleSource> source_;
  int lockFd_ = -1;
  int exitCode_ = 0;
  bool servingSaver_ = false;
  std::vector<guint> objects_;
  guint ownerSignal_ = 0;
  std::map<guint32, Inhibition> inhibitions_;
  guint32 lastCookie_ = 0;
  bool idle_ = false;
  bool needActivity_ = false;
  std::string lastRefusal_;
  pid_t child_ = 0;
  gint64 started_ = 0;
  guint childWatch_ = 0;
  guint retry_ = 0;
  std::uint32_t backoffMs_ = 0;
  GCancellable* cancel_ = g_cancellable_new();
  guint lockedSignal_ = 0;
  guint lockTimer_ = 0;        // the lock's time, from the first start
  guint lockWait_ = 0;         // the locker's time to say it is up
  bool lockCounting_ = false;  // this idle period's count has begun
  bool lockAsked_ = false;     // logind has been asked in this idle period
  bool endingForLock_ = false;
  bool toldNoLocker_ = false;
};

}  // namespace

int runWatcher(const std::vector<std::string>& args, const std::vector<std::string>& effectArgs) {
  WatchOptions opt;
  try {
    opt = parseWatchOptions(args);
  } catch (const plat::Error& e) {
    say(e.what());
    return 1;
  }
  // The saver's command line: /s, the window-system options and the
  // effect's; --idle and --lock-after are the watcher's.
  std::vector<std::string> saverArgs{args[0], "/s"};
  saverArgs.insert(saverArgs.end(), opt.runArgs.begin(), opt.runArgs.end());
  saverArgs.insert(saverArgs.end(), effectArgs.begin(), effectArgs.end());
  Watcher watcher(opt, std::move(saverArgs));
  return watcher.run();
}

}  // namespace linuxplat::idle

std::optional<int> plat::runPlatformMode(const std::vector<std::string>& args,
                                         const std::vector<std::string>& effectArgs) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--idle") return linuxplat::idle::runWatcher(args, effectArgs);
  if (args[1] == "--autostart") return linuxplat::idle::runAutostart(args, effectArgs);
  return std::nullopt;
}
