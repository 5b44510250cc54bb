// The user's session bus, reached within a time limit and never started
// for us (session_bus.cpp). The desktop's services the saver asks while it
// starts (GNOME Shell's overview, the desktop portal) are reached this way.
#pragma once

#include <gio/gio.h>

#include <string>

namespace linuxplat::sessionbus {

// Whether a session bus can be reached without starting one: its address
// is set (DBUS_SESSION_BUS_ADDRESS) or the user's runtime folder holds its
// socket. Elsewhere GLib would start a bus of its own through dbus-launch.
bool sessionBusKnown();

// The session bus (a reference of the caller's), connected to on `context`,
// which must be the calling thread's default context (pushed): within
// limitMs, and as long again for a cancelled connecting to end. Null when no
// bus is known, it refused, or it did not answer in time (why says which,
// where given). GLib's own connecting waits as long as the bus takes, and a
// bus that took the connection and hangs would hold its caller for good.
GDBusConnection* sessionBus(GMainContext* context, int limitMs, std::string* why = nullptr);

// A thread-default main context of our own while it lives: what the bus
// brings for a question is dispatched there and nowhere else (the dialog's
// thread runs GTK's default context meanwhile). What is still due on it (a
// subscription's release) runs before it goes.
class OwnContext {
 public:
  OwnContext();
  ~OwnContext();
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Runs `context` until `done` is set or limitMs have passed; whether it was
// set.
bool waitOn(GMainContext* context, const bool& done, int limitMs);

// Whether `name` has an owner on `bus` now, asked within limitMs (false when
// the bus does not answer).
bool hasOwner(GDBusConnection* bus, const char* name, int limitMs);

// A failed call's message without the remote error's name, or "no reason
// given".
std::string errorText(GError* error);

}  // namespace linuxplat::sessionbus
