#!/usr/bin/env python3
"""A stand-in for systemd-logind on a private system bus
(DBUS_SYSTEM_BUS_ADDRESS), as much of it as the idle watcher and swayidle
use: the Manager's GetSession ("auto" and the session's id) and
GetSessionByPID, its BlockInhibited (swayidle reads it), and one session, c1, at its own path and at
/org/freedesktop/login1/session/auto, with Lock and Unlock (which send the
Lock and Unlock signals lockers wait for, on the session's own path),
SetLockedHint and the properties Id, Active and LockedHint (changes sent as
PropertiesChanged).

Nothing answers a Lock by itself: whoever plays the locker calls
SetLockedHint. Every call is written to the log, one line each with the
monotonic time: "<seconds> <method> [argument]".

Usage: fake_logind.py LOG      (prints "ready" once it owns the name)
"""
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"
BASE = "/org/freedesktop/login1"
SESSION = "org.freedesktop.login1.Session"
PATH = BASE + "/session/c1"

XML = """<node>
 <interface name='org.freedesktop.login1.Manager'>
  <method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
  <method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/>
  </method>
  <property name='BlockInhibited' type='s' access='read'/>
 </interface>
 <interface name='org.freedesktop.login1.Session'>
  <method name='Lock'/>
  <method name='Unlock'/>
  <method name='SetLockedHint'><arg type='b' direction='in'/></method>
  <property name='Id' type='s' access='read'/>
  <property name='Active' type='b' access='read'/>
  <property name='LockedHint' type='b' access='read'/>
  <signal name='Lock'/>
  <signal name='Unlock'/>
 </interface>
</node>"""


def main():
    log = open(sys.argv[1], "a", buffering=1)
    state = {"locked": False}
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)

    def note(method, arg=""):
        log.write(f"{time.monotonic():.3f} {method} {arg}".rstrip() + "\n")

    def manager(conn, sender, path, iface, method, params, inv):
        arg = params.unpack()[0]
        note(method, str(arg))
        if method == "GetSession" and arg not in ("auto", "c1"):
            inv.return_dbus_error("org.freedesktop.login1.NoSuchSession", f"No session '{arg}'")
            return
        inv.return_value(GLib.Variant("(o)", (PATH,)))

    def session(conn, sender, path, iface, method, params, inv):
        if method == "SetLockedHint":
            value = params.unpack()[0]
            note(method, str(value).lower())
            inv.return_value(None)
            if value != state["locked"]:
                state["locked"] = value
                conn.emit_signal(None, PATH, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged",
                                 GLib.Variant("(sa{sv}as)",
                                              (SESSION, {"LockedHint": GLib.Variant("b", value)},
                                               [])))
            return
        note(method)
        inv.return_value(None)
        conn.emit_signal(None, PATH, SESSION, method, None)  # Lock, Unlock

    def prop(conn, sender, path, iface, name):
        values = {"Id": GLib.Variant("s", "c1"), "Active": GLib.Variant("b", True),
                  "LockedHint": GLib.Variant("b", state["locked"])}
        return values[name]

    def manager_prop(conn, sender, path, iface, name):
        return GLib.Variant("s", "")  # BlockInhibited: nothing inhibited

    conn.register_object(BASE, node.interfaces[0], manager, manager_prop, None)
    for path in (PATH, BASE + "/session/auto"):
        conn.register_object(path, node.interfaces[1], session, prop, None)

    def owned(*_):
        print("ready", flush=True)
    Gio.bus_own_name_on_connection(conn, NAME, Gio.BusNameOwnerFlags.NONE, owned, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
