#!/usr/bin/env python3
"""End-to-end checks of the desktop copy through the desktop portal, on
headless GNOME mutter (a real compositor that offers no screen copy) and a
private session bus, with a keyboard on mutter's seat (a RemoteDesktop
session's) before the saver or the dialog connects:

  saver    the full-screen saver with "desktop as background": the portal's
           screenshot where the permission store allows it or the backend
           never asks; none (and said once on stderr) where the portal would
           ask, the store refuses, no portal is there or it never answers;
           exactly the file the response names removed; GNOME Shell's
           overview, where it is open, closed before the desktop is copied
  dialog   the settings dialog (GTK on Xvfb, the window system on mutter):
           choosing "desktop as background" takes one screenshot, and a
           refusal is said in a message box
  gnome    once, by hand: the real xdg-desktop-portal with its GNOME backend
           on headless gnome-shell (needs gnome-shell and
           xdg-desktop-portal-gnome)
  kde      once, by hand: the real xdg-desktop-portal with its KDE backend on
           KWin (needs kwin-wayland, xdg-desktop-portal-kde, plasma-workspace)

In the saver and dialog groups a stand-in (this script, through GLib's
bindings) serves the portal (org.freedesktop.portal.Desktop: Screenshot,
its requests' Response and Close), the permission store
(org.freedesktop.impl.portal.PermissionStore: Lookup) and a Screenshot
backend of a given version, found through a portal file for the desktop
"standin", and GNOME Shell's overview (org.gnome.Shell's OverviewActive, as
gnome-shell 43 serves it; the gnome group has the real one). Each group runs inside its own dbus-run-session as an
unprivileged user (RAINPOND_WAYLAND_USER, default rainpond-e2e) when run
as root.

Usage: run_portal.py --exe RAINPOND GROUP
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_session  # noqa: E402
import e2e_wait  # noqa: E402
from e2e_wait import Failure, check  # noqa: E402
import mutter_keyboard  # noqa: E402

DEADLINE = 20.0
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
STORE = "org.freedesktop.impl.portal.PermissionStore"
STORE_PATH = "/org/freedesktop/impl/portal/PermissionStore"
BACKEND = "org.freedesktop.impl.portal.desktop.standin"
SKIPPED = "rainpond: the desktop: skipped: "


def png(w, h, rgb):
    """A small PNG of one colour."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class StandIn:
    """The portal, the permission store and a Screenshot backend, answering
    as the case sets: permission None (nothing stored), "yes" or "no";
    version None (no such property) or a number; answer "file" (writes a
    picture and names it), "refuse", "silent" (never answers) or "link" (names
    a symbolic link)."""

    def __init__(self, pictures):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.pictures = pictures
        self.permission = None
        self.version = 2
        self.answer = "file"
        self.calls = []  # the options of each Screenshot call
        self.closed = []  # requests closed by the caller
        self.written = []  # files named in responses
        self.owners = []
        self.shell = None  # a Shell, when there is one
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.ctx = GLib.MainContext.default()
        node = Gio.DBusNodeInfo.new_for_xml(
            "<node>"
            "<interface name='org.freedesktop.portal.Screenshot'>"
            "<method name='Screenshot'><arg type='s' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
            "<property name='version' type='u' access='read'/></interface>"
            "<interface name='org.freedesktop.portal.Request'><method name='Close'/>"
            "<signal name='Response'><arg type='u'/><arg type='a{sv}'/></signal></interface>"
            "<interface name='org.freedesktop.impl.portal.PermissionStore'>"
            "<method name='Lookup'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='a{sas}' direction='out'/><arg type='v' direction='out'/></method>"
            "</interface>"
            "<interface name='org.freedesktop.impl.portal.Screenshot'>"
            "<property name='version' type='u' access='read'/></interface>"
            "<interface name='org.freedesktop.impl.portal.Request'><method name='Close'/>"
            "</interface>"
            "</node>")
        self.iface = {i.name: i for i in node.interfaces}
        self.conn.register_object(PORTAL_PATH, self.iface["org.freedesktop.portal.Screenshot"],
                                  self._portal, self._portal_prop, None)
        self.conn.register_object(STORE_PATH,
                                  self.iface["org.freedesktop.impl.portal.PermissionStore"],
                                  self._store, None, None)
        self.backend_id = None
        self.set_version(self.version)

    def own(self):
        for name in (PORTAL, STORE, BACKEND):
            self.owners.append(self.Gio.bus_own_name_on_connection(
                self.conn, name, self.Gio.BusNameOwnerFlags.NONE, None, None))
        e2e_wait.wait_until("the stand-in's names", lambda: self.pump() or self._owned(), 10)

    def _owned(self):
        names = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "ListNames", None, None, 0, 2000,
                                    None).unpack()[0]
        return all(n in names for n in (PORTAL, STORE, BACKEND))

    def set_version(self, version):
        """The backend's Screenshot version; None: no such property."""
        self.version = version
        if self.backend_id is not None:
            self.conn.unregister_object(self.backend_id)
            self.backend_id = None
        if version is None:
            info = self.Gio.DBusNodeInfo.new_for_xml(
                "<node><interface name='org.freedesktop.impl.portal.Screenshot'/></node>"
            ).interfaces[0]
        else:
            info = self.iface["org.freedesktop.impl.portal.Screenshot"]
        # The backend's own object path is the portal's: one object holds
        # the portal's interface and the backend's.
        self.backend_id = self.conn.register_object(
            PORTAL_PATH, info, None, lambda *a: self.GLib.Variant("u", self.version), None)

    def pump(self):
        while self.ctx.iteration(False):
            pass

    def _portal_prop(self, conn, sender, path, iface, name):
        return self.GLib.Variant("u", 2)

    def _store(self, conn, sender, path, iface, name, params, invocation):
        table, ident = params.unpack()
        if (table, ident) != ("screenshot", "screenshot") or self.permission is None:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                         f"No entry for {ident}")
            return
        invocation.return_value(self.GLib.Variant(
            "(a{sas}v)", ({"": [self.permission]}, self.GLib.Variant("y", 0))))

    def _portal(self, conn, sender, path, iface, name, params, invocation):
        parent, options = params.unpack()
        self.calls.append(options)
        if self.shell:
            self.shell.at_screenshot.append(self.shell.active)
        token = options.get("handle_token", "t%d" % len(self.calls))
        handle = f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        req = {}

        def close(conn, sender, path, iface, name, params, invocation):
            self.closed.append(path)
            invocation.return_value(None)
            conn.unregister_object(req["id"])
        req["id"] = conn.register_object(handle, self.iface["org.freedesktop.portal.Request"],
                                         close, None, None)
        invocation.return_value(self.GLib.Variant("(o)", (handle,)))
        if self.answer == "silent":
            return
        results, code = {}, 2
        if self.answer in ("file", "link"):
            n = len(self.calls)
            target = os.path.join(self.pictures, f"Screenshot_{n}.png")
            with open(target, "wb") as f:
                f.write(png(64, 48, (200, 30, 40)))
            named = target
            if self.answer == "link":
                named = os.path.join(self.pictures, f"Link_{n}.png")
                os.symlink(target, named)
            self.written.append(named)
            results = {"uri": self.GLib.Variant("s", "file://" + named)}
            code = 0

        def respond():
            conn.emit_signal(None, handle, "org.freedesktop.portal.Request", "Response",
                             self.GLib.Variant("(ua{sv})", (code, results)))
            conn.unregister_object(req["id"])
            return False
        self.GLib.timeout_add(50, respond)


class Shell:
    """GNOME Shell's overview as gnome-shell 43 serves it on the bus: the
    property OverviewActive of org.gnome.Shell at /org/gnome/Shell, read for
    the overview's state; set false, the overview closes `closing` seconds
    later (its animation) and PropertiesChanged says so; never, when
    `closing` is None."""

    NAME = "org.gnome.Shell"
    PATH = "/org/gnome/Shell"

    def __init__(self, portal):
        Gio, GLib = portal.Gio, portal.GLib
        self.GLib, self.conn, self.portal = GLib, portal.conn, portal
        self.active = False
        self.closing = 0.3
        self.sets = []  # each value set, with the time
        self.at_screenshot = []  # the overview's state at each screenshot
        self.closed_at = None
        iface = Gio.DBusNodeInfo.new_for_xml(
            "<node><interface name='org.gnome.Shell'>"
            "<property name='OverviewActive' type='b' access='readwrite'/>"
            "<property name='ShellVersion' type='s' access='read'/>"
            "</interface></node>").interfaces[0]
        self.conn.register_object(self.PATH, iface, None, self._get, self._set)
        Gio.bus_own_name_on_connection(self.conn, self.NAME, Gio.BusNameOwnerFlags.NONE,
                                       None, None)
        portal.shell = self

    def _get(self, conn, sender, path, iface, name):
        if name == "ShellVersion":
            return self.GLib.Variant("s", "43.9")
        return self.GLib.Variant("b", self.active)

    def _set(self, conn, sender, path, iface, name, value):
        self.sets.append((value.unpack(), time.monotonic()))
        if value.unpack() is False and self.active and self.closing is not None:
            def closed():
                self.active = False
                self.closed_at = time.monotonic()
                conn.emit_signal(None, self.PATH, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged", self.GLib.Variant(
                                     "(sa{sv}as)", (self.NAME, {
                                         "OverviewActive": self.GLib.Variant("b", False)}, [])))
                return False
            self.GLib.timeout_add(int(self.closing * 1000), closed)
        return True


class Session(e2e_session.Session):
    def __init__(self, args):
        super().__init__("rp-portal-")
        self.exe = args.exe
        self.out = args.out
        self.pictures = os.path.join(self.dir, "Pictures")
        os.mkdir(self.pictures)
        portals = os.path.join(self.dir, "portals")
        os.mkdir(portals)
        with open(os.path.join(portals, "standin.portal"), "w") as f:
            f.write(f"[portal]\nDBusName={BACKEND}\n"
                    "Interfaces=org.freedesktop.impl.portal.Screenshot;\nUseIn=standin\n")
        self.env.update({"XDG_CURRENT_DESKTOP": "standin", "XDG_DESKTOP_PORTAL_DIR": portals})

    def mutter(self):
        log = open(os.path.join(self.dir, "mutter.log"), "w")
        self.spawn(["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                    "640x480"], stdout=log, stderr=subprocess.STDOUT)

        def socket():
            names = [n for n in os.listdir(self.dir)
                     if n.startswith("wayland-") and not n.endswith(".lock")]
            return names[0] if names else None
        self.env["WAYLAND_DISPLAY"] = e2e_wait.wait_until("mutter's Wayland socket", socket, 30)
        # A keyboard on the seat before the saver or the dialog connects.
        self.keyboard = mutter_keyboard.RemoteKeyboard()


def run_saver(s, portal, what, env=None):
    """A full-screen run with the desktop as background, until it draws;
    returns its stderr and the seconds to its first frame report."""
    s.n += 1
    log = os.path.join(s.dir, f"saver{s.n}.log")
    start = time.monotonic()
    p = s.spawn([s.exe, "/s", "--background", "desktop", "--fps"], stderr=open(log, "w"),
                env=env)

    def text():
        with open(log) as f:
            return f.read()

    def drawn():
        if portal:
            portal.pump()
        if "frames/s" in text():
            return True
        if p.poll() is not None:
            raise Failure(f"{what}: the saver ended ({p.returncode}):\n{text()}")
        return False
    e2e_wait.wait_until(f"{what}: the saver's frames", drawn, DEADLINE)
    took = time.monotonic() - start
    p.send_signal(signal.SIGTERM)
    p.wait(5)
    if portal:
        portal.pump()
    return text(), took


def skipped_lines(text):
    return [line for line in text.splitlines() if line.startswith(SKIPPED)]


def group_saver(s):
    s.mutter()
    from gi.repository import GLib  # noqa: F401  (python3-gi must be there)
    portal = StandIn(s.pictures)

    # No portal on the bus: said, and the default background shown.
    text, _ = run_saver(s, portal, "no portal")
    lines = skipped_lines(text)
    check(len(lines) == 1 and "the compositor offers no screen copy" in lines[0]
          and "no desktop portal" in lines[0], "without a portal: " + text)
    print("ok: no portal: said once —", lines[0][len(SKIPPED):])
    portal.own()

    # The portal would ask (backend version 2, nothing stored): never called.
    text, _ = run_saver(s, portal, "unasked")
    lines = skipped_lines(text)
    check(not portal.calls, f"the saver called the portal where it asks: {portal.calls}")
    check(len(lines) == 1 and "settings dialog" in lines[0], "where the portal asks: " + text)
    print("ok: a portal that would ask is not called; said once")

    # Refused before: not called either.
    portal.permission = "no"
    text, _ = run_saver(s, portal, "refused before")
    lines = skipped_lines(text)
    check(not portal.calls and len(lines) == 1 and "permission store" in lines[0],
          f"refused in the store: {portal.calls} {text}")
    print("ok: refused in the permission store: not called; said once")

    # Allowed in the store, and a backend that never asks (no version, as
    # KDE's): the screenshot is taken, its file read and removed, nothing
    # else touched.
    keep = os.path.join(s.pictures, "Screenshot_keep.png")
    with open(keep, "wb") as f:
        f.write(png(8, 8, (0, 0, 0)))
    for permission, version, what in (("yes", 2, "allowed"), (None, None, "never asks"),
                                      (None, 1, "backend version 1")):
        portal.permission = permission
        portal.set_version(version)
        before = len(portal.calls)
        text, took = run_saver(s, portal, what)
        check(len(portal.calls) == before + 1, f"{what}: {len(portal.calls) - before} calls")
        options = portal.calls[-1]
        check(options.get("interactive") is False and options.get("handle_token"),
              f"{what}: options {options}")
        check(not skipped_lines(text), f"{what}: {text}")
        check(not os.path.lexists(portal.written[-1]), f"{what}: the screenshot was left")
        check(os.path.exists(keep), f"{what}: another file was removed")
        print(f"ok: {what}: taken without a dialog (interactive false), its file removed, "
              f"first frames after {took:.2f} s")

    # A response naming something not ours (a symbolic link): left alone.
    portal.permission = "yes"
    portal.answer = "link"
    text, _ = run_saver(s, portal, "link")
    named = portal.written[-1]
    check(os.path.islink(named) and os.path.exists(os.readlink(named)),
          "the link or its target was removed")
    check(len(skipped_lines(text)) == 1 and "not a file of ours" in text, text)
    print("ok: a response naming a link: nothing read, nothing removed; said once")

    # A portal that never answers: given up after a short while, the
    # request closed, the run goes on with the default background.
    portal.answer = "silent"
    text, took = run_saver(s, portal, "silent")
    check(portal.closed, "the unanswered request was not closed")
    check(len(skipped_lines(text)) == 1 and "in time" in text, text)
    check(took < 8, f"the silent portal held the start for {took:.1f} s")
    print(f"ok: a portal that never answers: closed, said once, first frames after {took:.2f} s")

    # GNOME Shell's overview: closed before the desktop is copied (and the
    # window made), so neither the copy nor the saver shows the overview.
    portal.answer = "file"
    shell = Shell(portal)
    e2e_wait.wait_until("the shell's name", lambda: portal.pump() or Shell.NAME in
                        portal.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListNames", None, None, 0,
                                              2000, None).unpack()[0], 10)
    said = "rainpond: GNOME Shell"
    shell.active = True
    text, took = run_saver(s, portal, "overview open")
    check([v for v, _ in shell.sets] == [False], f"overview open: set {shell.sets}")
    check(shell.at_screenshot == [False], f"the desktop was copied with the overview open "
          f"(open at each screenshot: {shell.at_screenshot})")
    check(said not in text and not skipped_lines(text), text)
    print(f"ok: an open overview is closed before the desktop is copied; first frames after "
          f"{took:.2f} s, {shell.closed_at - shell.sets[0][1]:.2f} s of it the overview's closing")

    shell.sets.clear()
    text, _ = run_saver(s, portal, "overview closed")
    check(not shell.sets and said not in text, f"a closed overview: set {shell.sets}; {text}")
    print("ok: a closed overview is left alone")

    shell.active, shell.closing = True, None
    shell.sets.clear()
    text, took = run_saver(s, portal, "overview that stays")
    lines = [line for line in text.splitlines() if line.startswith(said)]
    check(len(shell.sets) == 1 and len(lines) == 1 and "did not close" in lines[0], text)
    check(took < 8, f"an overview that stays held the start for {took:.1f} s")
    print(f"ok: an overview that stays open: said once, the saver shows after {took:.2f} s")

    # A session bus that takes the connection and never answers (a
    # dbus-daemon stopped): the overview and the portal are given up on
    # after a short while each; the default background, said once.
    address = "unix:path=" + os.path.join(s.dir, "stopped-bus")
    bus = s.spawn(["dbus-daemon", "--session", "--nofork", "--print-address",
                   f"--address={address}"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                  text=True)
    check(bus.stdout.readline().startswith(address), "the stopped bus did not start")
    bus.send_signal(signal.SIGSTOP)
    text, took = run_saver(s, portal, "a bus that hangs",
                           env=dict(s.env, DBUS_SESSION_BUS_ADDRESS=address))
    bus.send_signal(signal.SIGCONT)
    lines = skipped_lines(text)
    check(len(lines) == 1 and "no session bus" in lines[0] and "did not answer" in lines[0], text)
    check(took < 8, f"a bus that hangs held the start for {took:.1f} s")
    print(f"ok: a session bus that hangs: said once, first frames after {took:.2f} s")


def group_dialog(s):
    s.mutter()
    portal = StandIn(s.pictures)
    portal.own()
    xvfb = s.spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                    "tcp"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env = dict(s.env)
    env.update({"DISPLAY": display, "GDK_BACKEND": "x11"})

    def xdotool(*args, limit=10):
        return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                              timeout=limit).stdout.split()

    def open_dialog():
        p = s.spawn([s.exe, "/c"], env=env, stderr=open(os.path.join(s.dir, "dialog.log"), "a"))
        w = e2e_wait.wait_until("the dialog", lambda: portal.pump() or xdotool(
            "search", "--onlyvisible", "--name", "^Settings  Ver4\\.02$"), DEADLINE)[0]
        return p, w

    def boxes():
        return xdotool("search", "--onlyvisible", "--name", "^Rainpond$")

    def shot(tag):
        if s.out:
            os.makedirs(s.out, exist_ok=True)
            subprocess.run(["import", "-window", "root",
                            os.path.join(s.out, f"dialog-desktop-{tag}.png")], env=env)

    desk = ("33", "280")  # "desktop as background", window coordinates
    for answer, what in (("refuse", "refused"), ("file", "allowed")):
        portal.answer = answer
        before = len(portal.calls)
        p, w = open_dialog()
        time.sleep(0.3)  # drawn before the click
        xdotool("mousemove", "--window", w, *desk, "click", "1")
        e2e_wait.wait_until(f"{what}: the screenshot", lambda: portal.pump() or
                            len(portal.calls) > before, DEADLINE)
        check(portal.calls[-1].get("interactive") is False, f"options {portal.calls[-1]}")
        if answer == "refuse":
            e2e_wait.wait_until("the refusal's message box", lambda: portal.pump() or boxes(),
                                DEADLINE)
            shot("refused")
            box = boxes()[0]
            geometry = dict(kv.split("=") for kv in xdotool("getwindowgeometry", "--shell", box))
            xdotool("mousemove", "--window", box, str(int(geometry["WIDTH"]) // 2),
                    str(int(geometry["HEIGHT"]) - 16), "click", "1")
            e2e_wait.wait_until("the message box to close", lambda: not boxes(), DEADLINE)
        else:
            # The answer has come and been read; nothing is said.
            e2e_wait.wait_until("the file's removal", lambda: portal.pump() or
                                not os.path.lexists(portal.written[-1]), DEADLINE)
            end = time.monotonic() + 1.5
            while time.monotonic() < end:
                portal.pump()
                check(not boxes(), "a message box although the screenshot was allowed")
                time.sleep(0.1)
        check(len(portal.calls) == before + 1, f"{what}: {len(portal.calls) - before} calls")
        p.terminate()
        p.wait(5)
        print(f"ok: the dialog, {what}: one screenshot (interactive false) when the desktop is "
              + ("chosen, the refusal in a message box" if answer == "refuse"
                 else "chosen, its file removed, nothing said"))


# ---------------------------------------------------------------- by hand
def activation_env(s):
    """What the bus gives the services it starts: this session's folders,
    desktop and display (the permission store keeps its answers under
    XDG_DATA_HOME)."""
    names = ["XDG_RUNTIME_DIR", "HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CURRENT_DESKTOP",
             "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SYSTEM_BUS_ADDRESS"]
    subprocess.run(["dbus-update-activation-environment",
                    *(f"{n}={s.env[n]}" for n in names if n in s.env)], env=s.env, check=True)


def real_portal(s, compositor, backend_probe):
    """The real portal: the saver with nothing stored, then (GNOME) with the
    store's yes; prints what happened."""
    activation_env(s)
    r = subprocess.run(["gdbus", "call", "--session", "--dest", backend_probe, "--object-path",
                        PORTAL_PATH, "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.freedesktop.impl.portal.Screenshot", "version"], env=s.env,
                       capture_output=True, text=True, timeout=30)
    print(f"{compositor}: the backend's Screenshot version: {(r.stdout or r.stderr).strip()}")
    text, took = run_saver(s, None, "nothing stored")
    print(f"{compositor}, nothing stored: first frames after {took:.2f} s; "
          f"said: {skipped_lines(text) or 'nothing'}; files left: {leftovers(s)}")
    if compositor == "gnome-shell":
        subprocess.run(["gdbus", "call", "--session", "--dest", STORE, "--object-path",
                        STORE_PATH, "--method", f"{STORE}.SetPermission", "screenshot", "true",
                        "screenshot", "", "['yes']"], env=s.env, check=True)
        text, took = run_saver(s, None, "allowed")
        print(f"{compositor}, allowed in the store: first frames after {took:.2f} s; "
              f"said: {skipped_lines(text) or 'nothing'}; files left: {leftovers(s)}")


def leftovers(s):
    found = []
    for root in (s.dir, s.pictures):
        found += [n for n in os.listdir(root) if n.lower().endswith(".png")]
    return found or "none"


def real_env(s):
    data = os.path.join(s.dir, "data")
    os.makedirs(data, exist_ok=True)
    s.env.update({"XDG_DATA_HOME": data, "XDG_DESKTOP_PORTAL_DIR": "",
                  "XDG_CACHE_HOME": os.path.join(s.dir, "cache")})
    s.env.pop("XDG_DESKTOP_PORTAL_DIR")


def group_gnome(s):
    real_env(s)
    s.env["XDG_CURRENT_DESKTOP"] = "GNOME"
    # gnome-shell wants a system bus: a private one.
    system = os.path.join(s.dir, "system_bus")
    s.spawn(["dbus-daemon", "--session", "--nofork", "--address", "unix:path=" + system])
    e2e_wait.wait_until("the system bus", lambda: os.path.exists(system), 10)
    s.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + system
    activation_env(s)
    log = open(os.path.join(s.dir, "gnome-shell.log"), "w")
    s.spawn(["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             "1280x720"], stdout=log, stderr=subprocess.STDOUT)
    s.env["WAYLAND_DISPLAY"] = e2e_wait.wait_until("gnome-shell's socket", lambda: next(
        (n for n in os.listdir(s.dir) if n.startswith("wayland-") and not n.endswith(".lock")),
        None), 30)
    time.sleep(3)  # the shell's own services
    real_overview(s)
    real_portal(s, "gnome-shell", "org.freedesktop.impl.portal.desktop.gnome")


def real_overview(s):
    """The saver started over the real shell's open overview: the shell's
    own screenshots (its org.gnome.Shell.Screenshot, which answers the
    names it trusts: this script takes one of them on the private bus) of
    the overview and of the saver, into --out or the session's folder."""
    from gi.repository import Gio, GLib
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    Gio.bus_own_name_on_connection(conn, "org.gnome.Screenshot", Gio.BusNameOwnerFlags.NONE,
                                   None, None)
    ctx = GLib.MainContext.default()

    def pump():
        while ctx.iteration(False):
            pass

    def prop(value=None):
        if value is None:
            return conn.call_sync(Shell.NAME, Shell.PATH, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", (Shell.NAME, "OverviewActive")), None, 0,
                                  2000, None).unpack()[0]
        conn.call_sync(Shell.NAME, Shell.PATH, "org.freedesktop.DBus.Properties", "Set",
                       GLib.Variant("(ssv)", (Shell.NAME, "OverviewActive",
                                              GLib.Variant("b", value))), None, 0, 2000, None)

    def shot(name):
        out = os.path.join(s.out or s.dir, f"gnome-{name}.png")
        ok, used = conn.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                  "org.gnome.Shell.Screenshot", "Screenshot",
                                  GLib.Variant("(bbs)", (False, False, out)), None, 0, 5000,
                                  None).unpack()
        return used if ok else "refused"

    e2e_wait.wait_until("the name org.gnome.Screenshot", lambda: pump() or "org.gnome.Screenshot"
                        in conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "ListNames", None, None, 0, 2000,
                                          None).unpack()[0], 10)
    prop(True)
    e2e_wait.wait_until("the overview", lambda: prop() is True, 10)
    time.sleep(1)
    print(f"gnome-shell: overview open; its screenshot: {shot('overview')}")
    log = os.path.join(s.dir, "overview-saver.log")
    start = time.monotonic()
    p = s.spawn([s.exe, "/s", "--fps"], stderr=open(log, "w"))
    e2e_wait.wait_until("the saver's frames", lambda: "frames/s" in open(log).read(), DEADLINE)
    took = time.monotonic() - start
    print(f"gnome-shell: the saver's first frames after {took:.2f} s; overview open now: "
          f"{prop()}; screenshot: {shot('saver')}; said: "
          f"{[x for x in open(log).read().splitlines() if 'frames/s' not in x] or 'nothing'}")
    p.send_signal(signal.SIGTERM)
    p.wait(5)

    # As users get it: the idle watcher starts the saver over the overview.
    prop(True)
    e2e_wait.wait_until("the overview", lambda: prop() is True, 10)
    log = os.path.join(s.dir, "overview-watcher.log")
    start = time.monotonic()
    w = s.spawn([s.exe, "--idle", "3s"], stderr=open(log, "w"))
    e2e_wait.wait_until("the watcher's saver", lambda: prop() is False, DEADLINE)
    took = time.monotonic() - start
    time.sleep(1)
    print(f"gnome-shell: the watcher's saver closed the overview {took:.2f} s after the watcher "
          f"started; screenshot: {shot('watcher')}")
    w.send_signal(signal.SIGTERM)
    w.wait(5)


def group_kde(s):
    real_env(s)
    s.env.update({"XDG_CURRENT_DESKTOP": "KDE", "QT_QPA_PLATFORM": "wayland"})
    activation_env(s)
    # The installed binary has a file capability that fails here: a copy.
    kwin = os.path.join(s.dir, "kwin_wayland")
    shutil.copy("/usr/bin/kwin_wayland", kwin)
    log = open(os.path.join(s.dir, "kwin.log"), "w")
    s.spawn([kwin, "--virtual", "--no-lockscreen", "--width", "1280", "--height", "720",
             "--socket", "wayland-rp"], stdout=log, stderr=subprocess.STDOUT)
    e2e_wait.wait_until("KWin's socket", lambda: os.path.exists(
        os.path.join(s.dir, "wayland-rp")), 30)
    s.env["WAYLAND_DISPLAY"] = "wayland-rp"
    time.sleep(2)
    real_portal(s, "KWin", "org.freedesktop.impl.portal.desktop.kde")


GROUPS = {"saver": group_saver, "dialog": group_dialog, "gnome": group_gnome, "kde": group_kde}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--out", help="where the dialog's screenshots go")
    ap.add_argument("--inner", action="store_true")
    ap.add_argument("group", choices=sorted(GROUPS))
    args = ap.parse_args()
    args.out = args.out and os.path.abspath(args.out)
    if not args.inner:
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        here = os.path.dirname(os.path.abspath(__file__))
        # The stand-ins' groups on a bus that starts nothing; the real
        # portal's on the session bus as installed.
        bus = ([] if args.group in ("gnome", "kde")
               else ["--config-file", os.path.join(here, "session-bus.conf")])
        cmd = ["dbus-run-session", *bus, "--", python, os.path.abspath(__file__), "--inner",
               "--exe", args.exe, args.group]
        if args.out:
            cmd += ["--out", args.out]
        return e2e_session.run_outer(cmd)
    return e2e_session.run_group(Session(args), GROUPS[args.group])


if __name__ == "__main__":
    sys.exit(main())
