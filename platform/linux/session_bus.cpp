/*
 * Turns GIO's asynchronous connecting into a call with a time limit. sessionBus checks
 * sessionBusKnown, starts g_bus_get and runs the caller's context through waitOn until onBus has
 * filled the shared Connecting record or the time is up. The context must already be the thread's
 * default, since the answer is dispatched there; OwnContext provides such a one.
 */
#include "platform/linux/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace linuxplat::sessionbus {

namespace {

gboolean onTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// The session bus being connected to, and what came of it.
struct Connecting {
  GDBusConnection* bus = nullptr;
  std::string error;
  bool done = false;
};

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connecting*>(data);
  GError* error = nullptr;
  c->bus = g_bus_get_finish(result, &error);
  if (c->bus == nullptr)
    c->error = error != nullptr && error->message ? error->message : "no reason given";
  g_clear_error(&error);
  c->done = true;
}

}  // namespace

bool sessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return false;
  // A plain file or folder named "bus" does not count, only a socket.
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

OwnContext::OwnContext() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

OwnContext::~OwnContext() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
  // GLib wants the pop on the thread that pushed, so the object must die on the thread that made
  // it.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool waitOn(GMainContext* context, const bool& done, int limitMs) {
  bool late = false;
  // The loop below blocks in g_main_context_iteration; this source wakes it when nothing else
  // comes. It is destroyed before the return because onTimeout writes to `late` on this stack.
  GSource* timeout = g_timeout_source_new(static_cast<guint>(limitMs));
  g_source_set_callback(timeout, &onTimeout, &late, nullptr);
  g_source_attach(timeout, context);
  while (!done && !late) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  return done;
}

bool hasOwner(GDBusConnection* bus, const char* name, int limitMs) {
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, limitMs, nullptr,
      nullptr);
  if (owned == nullptr) return false;
  gboolean has = FALSE;
  g_variant_get(owned, "(b)", &has);
  g_variant_unref(owned);
  return has != FALSE;
}

std::string errorText(GError* error) {
  if (error == nullptr) return "no reason given";
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "no reason given";
}

GDBusConnection* sessionBus(GMainContext* context, int limitMs, std::string* why) {
  if (!sessionBusKnown()) {
    if (why) *why = "DBUS_SESSION_BUS_ADDRESS is not set and XDG_RUNTIME_DIR holds no bus";
    return nullptr;
  }
  // On the heap, since onBus may write to it after this function has returned.
  auto* c = new Connecting;
  GCancellable* cancel = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancel, &onBus, c);
  const bool late = !waitOn(context, c->done, limitMs);
  if (late) {
    // A cancelled connecting still ends through onBus, so the context has to run again. With
    // limitMs 3000 the caller waits up to about 6 seconds.
    g_cancellable_cancel(cancel);
    waitOn(context, c->done, limitMs);
  }
  g_object_unref(cancel);
  if (late && why) *why = "it did not answer within " + std::to_string(limitMs) + " ms";
  if (!c->done) return nullptr;  // the record is left to an answer still to come
  GDBusConnection* bus = c->bus;
  if (bus == nullptr && why && !late) *why = c->error;
  delete c;
  return bus;
}

}  // namespace linuxplat::sessionbus
