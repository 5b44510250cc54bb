// GNOME Shell's overview.
//
// GNOME Shell (43) offers it on the session bus as the property
// OverviewActive of org.gnome.Shell at /org/gnome/Shell: reading it says
// whether the overview is shown, setting it false closes the overview
// (about 250 ms of animation), and PropertiesChanged says false once it has
// closed. A full-screen window mapped before that shows in the overview as
// one of its thumbnails, and the desktop copied before that is the
// overview, so the saver closes it first.
#include "platform/linux/gnome_shell.h"

#include <gio/gio.h>

#include <cstring>
#include <string>

#include "platform/linux/session_bus.h"

namespace linuxplat::shell {

namespace {

constexpr const char* kShell = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Each question to the bus: the shell answers within milliseconds.
constexpr int kCallLimitMs = 500;
// The overview's closing, animation and all.
constexpr int kCloseLimitMs = 1500;

// The overview's state as the shell gives it, or false (and why).
bool overviewActive(GDBusConnection* bus, std::string& why) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kShell, kShellPath, kProperties, "Get", g_variant_new("(ss)", kShell, "OverviewActive"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
  if (reply == nullptr) {
    why = sessionbus::errorText(error);
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool active =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  g_variant_unref(reply);
  return active;
}

// Set by PropertiesChanged when OverviewActive turns false.
void onChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
               GVariant* params, gpointer data) {
  const char* iface = nullptr;
  GVariant* changed = nullptr;
  GVariantIter* invalidated = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  g_variant_get(params, "(&s@a{sv}as)", &iface, &changed, &invalidated);
  gboolean active = TRUE;
  if (std::strcmp(iface, kShell) == 0 &&
      g_variant_lookup(changed, "OverviewActive", "b", &active) && active == FALSE)
    *static_cast<bool*>(data) = true;
  g_variant_iter_free(invalidated);
  g_variant_unref(changed);
}

// Closes the open overview and waits on `context` until it has closed;
// why it did not.
std::string closeOverview(GMainContext* context, GDBusConnection* bus) {
  std::string why;
  bool closed = false;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kShell, kProperties, "PropertiesChanged", kShellPath, kShell, G_DBUS_SIGNAL_FLAGS_NONE,
      &onChanged, &closed, nullptr);
  GError* error = nullptr;
  GVariant* set = g_dbus_connection_call_sync(
      bus, kShell, kShellPath, kProperties, "Set",
      g_variant_new("(ssv)", kShell, "OverviewActive", g_variant_new_boolean(FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
  if (set == nullptr) {
    why = "GNOME Shell did not close its overview: " + sessionbus::errorText(error);
    g_clear_error(&error);
  } else {
    g_variant_unref(set);
    sessionbus::waitOn(context, closed, kCloseLimitMs);
    // The signal may have gone by unseen; the property says.
    std::string unknown;
    if (!closed && overviewActive(bus, unknown))
      why = "GNOME Shell's overview did not close within " + std::to_string(kCloseLimitMs) +
            " ms; the saver may show in it until it does";
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  return why;
}

}  // namespace

std::string leaveOverview() {
  GDBusConnection* bus = nullptr;
  std::string why;
  {
    // What the bus brings for this is dispatched on a context of our own.
    sessionbus::OwnContext context;
    bus = sessionbus::sessionBus(context.get(), kCallLimitMs);
    // A shell that cannot say whether its overview is open: nothing to do.
    std::string unknown;
    if (bus != nullptr && sessionbus::hasOwner(bus, kShell, kCallLimitMs) &&
        overviewActive(bus, unknown))
      why = closeOverview(context.get(), bus);
  }
  if (bus != nullptr) g_object_unref(bus);
  return why;
}

}  // namespace linuxplat::shell
