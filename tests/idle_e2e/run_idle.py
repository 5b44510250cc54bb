#!/usr/bin/env python3
"""End-to-end checks of the idle watcher (rainpond --idle) on real display
servers and a real session bus, one group of cases per desktop family with
one server start per group:

  x11          Xvfb: MIT-SCREEN-SAVER idle time, xdotool input, the server's
               own blanking,
               one watcher per session, the real XScreenSaver daemon
               (refused at the start, and before each start)
  screensaver  org.freedesktop.ScreenSaver served by the watcher: Inhibit,
               UnInhibit, the caller leaving the bus
  kde          KDE's power management: a stand-in for PowerDevil's policy
               agent, holding inhibitions as Plasma 5.27's does
  sway         headless sway 1.7: org_kde_kwin_idle, input on the seat's
               keyboard, the real saver ended by a key on it
  ext          ext-idle-notify-v1 on tests' own idle_compositor
  mutter       headless GNOME mutter: org.gnome.Mutter.IdleMonitor, GNOME's
               session manager inhibiting, the real saver's frames, ended
               by a key on the keyboard of a RemoteDesktop session
  autostart    the autostart entry written and removed

Each group runs inside its own dbus-run-session as an unprivileged user
(RAINPOND_WAYLAND_USER, default rainpond-e2e, made when missing) when run
as root. In place of the saver the watcher starts a small script
(RAINPOND_IDLE_TEST_SAVER) that notes its arguments and waits to be told
to end. Waits are for events (a line the watcher prints, the note), with
deadlines; "input keeps it from starting" is input every 0.3 seconds for
longer than the idle time. On sway and mutter the seat has a keyboard
before anything of ours connects, as on a desktop (a keyboard arriving
during the saver's connection crashed it once).

Usage: run_idle.py --exe RAINPOND --compositor IDLE_COMPOSITOR --keyboard VIRTUAL_KEYBOARD GROUP
"""
import argparse
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_wait  # noqa: E402
from e2e_wait import Failure, check  # noqa: E402,F401

DEADLINE = 15.0
IDLE = "2s"


def wait_until(what, pred, limit=DEADLINE):
    return e2e_wait.wait_until(what, pred, limit)


FAKE_SAVER = """#!/bin/sh
echo "$$ $*" >> "$RP_MARK"
while [ ! -e "$RP_MARK.end" ]; do sleep 0.1; done
rm -f "$RP_MARK.end"
"""


class Session:
    """What a group shares: a private directory, the environment, the
    processes it started."""

    def __init__(self, args):
        self.exe = args.exe
        self.compositor_exe = args.compositor
        self.keyboard_exe = args.keyboard
        self.dir = tempfile.mkdtemp(prefix="rp-idle-")
        os.chmod(self.dir, 0o700)
        self.fake = os.path.join(self.dir, "fake-saver")
        with open(self.fake, "w") as f:
            f.write(FAKE_SAVER)
        os.chmod(self.fake, 0o755)
        self.mark = os.path.join(self.dir, "started")
        self.env = dict(os.environ)
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(k, None)
        self.env.update({"XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
                         "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
                         "RP_MARK": self.mark, "RAINPOND_IDLE_TEST_SAVER": self.fake,
                         "ALSOFT_DRIVERS": "null"})
        self.procs = []
        self.n = 0

    def spawn(self, cmd, env=None, **kw):
        p = subprocess.Popen(cmd, env=env or self.env, **kw)
        self.procs.append(p)
        return p

    def starts(self):
        try:
            with open(self.mark) as f:
                return [line.split(" ", 1) for line in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def end_saver(self):
        open(self.mark + ".end", "w").close()
        wait_until("the saver's end", lambda: not os.path.exists(self.mark + ".end"))

    def watcher(self, *args, env=None, idle=IDLE):
        """Starts a watcher; returns it and its stderr's file, once it watches."""
        self.n += 1
        log = os.path.join(self.dir, f"watcher{self.n}.log")
        p = self.spawn([self.exe, "--idle", idle, *args], env=env, stderr=open(log, "w"))
        w = Watcher(p, log)
        w.wait_for("watching for")
        return w

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Watcher:
    def __init__(self, proc, log):
        self.proc = proc
        self.log = log

    def text(self):
        with open(self.log) as f:
            return f.read()

    def wait_for(self, text, limit=DEADLINE):
        def seen():
            if text in self.text():
                return True
            if self.proc.poll() is not None:
                raise Failure(f"the watcher ended ({self.proc.returncode}) before \"{text}\":\n"
                              + self.text())
            return False
        wait_until(f"\"{text}\" from the watcher", seen, limit)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


def keeps_from_starting(s, poke, seconds=3.5):
    """Input every 0.3 s for longer than the idle time: no start."""
    before = len(s.starts())
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        poke()
        time.sleep(0.3)
    check(len(s.starts()) == before, "the saver started although the user was active")


def started(s, count, what="the saver to start"):
    wait_until(what, lambda: len(s.starts()) >= count)
    return s.starts()[count - 1][1]


# ---------------------------------------------------------------- X11
def xvfb(s):
    # A free display number, chosen by Xvfb itself.
    x = s.spawn(["Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                 "-noreset"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + x.stdout.readline().strip()
    s.env["DISPLAY"] = display
    wait_until("Xvfb", lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=s.env,
                                              capture_output=True).returncode == 0)
    return display


def xscreensaver(s):
    """The XScreenSaver 6 daemon on the session's display, once its own
    client finds it. It runs without a system bus (its systemd helper
    ends, which it survives)."""
    log = open(os.path.join(s.dir, "xscreensaver.log"), "w")
    s.spawn(["xscreensaver", "-no-splash"], stdout=log, stderr=subprocess.STDOUT)
    wait_until("the XScreenSaver daemon", lambda: subprocess.run(
        ["xscreensaver-command", "-version"], env=s.env, capture_output=True).returncode == 0)


def group_x11(s):
    xvfb(s)
    w = s.watcher("--fps")
    check("MIT-SCREEN-SAVER" in w.text(), "the watcher did not use MIT-SCREEN-SAVER:\n" + w.text())
    # Run options go on to the saver, after /s.
    check(started(s, 1) == "/s --fps", "the saver's arguments: " + str(s.starts()))
    print("ok: starts the saver with /s and the run options after 2 s idle")

    # One watcher per session: a second one says so and ends with 0.
    second = subprocess.run([s.exe, "--idle", IDLE], env=s.env, capture_output=True, text=True,
                            timeout=10)
    check(second.returncode == 0 and "already runs" in second.stderr,
          f"a second watcher: {second.returncode} {second.stderr}")
    print("ok: a second watcher ends at once")

    # The saver ended (by the user coming back): nothing starts until the
    # user has been active and then idle again.
    s.end_saver()
    keeps_from_starting(s, lambda: subprocess.run(["xdotool", "mousemove_relative", "1", "1"],
                                                  env=s.env))
    started(s, 2)
    print("ok: input keeps it from starting; idle again, it starts again")
    s.end_saver()

    # The server's own blanking (Xvfb has no DPMS): never over a blanked
    # screen.
    subprocess.run(["xdotool", "mousemove_relative", "1", "1"], env=s.env)
    subprocess.run(["xset", "s", "activate"], env=s.env, check=True)
    w.wait_for("not starting the saver: the X server has blanked the screen")
    check(len(s.starts()) == 2, "started over a blanked screen")
    subprocess.run(["xset", "s", "reset"], env=s.env, check=True)
    w.stop()
    print("ok: nothing starts while the X server has blanked the screen")

    # The real XScreenSaver daemon coming while a watcher waits: nothing
    # starts beside it. It marks a window of its own (not the root), which
    # its command-line client finds.
    subprocess.run(["xdotool", "mousemove_relative", "1", "1"], env=s.env)
    w = s.watcher(idle="4s")
    xscreensaver(s)
    w.wait_for("not starting the saver: an XScreenSaver daemon has started on the display")
    check(len(s.starts()) == 2, "started beside an XScreenSaver daemon")
    w.stop()
    # A watcher started beside it refuses, with the reason.
    r = subprocess.run([s.exe, "--idle", IDLE], env=s.env, capture_output=True, text=True,
                       timeout=10)
    check(r.returncode == 1 and "XScreenSaver daemon" in r.stderr,
          f"with XScreenSaver running: {r.returncode} {r.stderr}")
    print("ok: nothing starts beside the XScreenSaver daemon, and a new watcher refuses")

    # Nothing to watch: says what it tried.
    env = dict(s.env)
    env.pop("DISPLAY")
    r = subprocess.run([s.exe, "--idle", IDLE], env=env, capture_output=True, text=True,
                       timeout=10)
    check(r.returncode == 1 and "MIT-SCREEN-SAVER: no X display" in r.stderr
          and "ext-idle-notify-v1" in r.stderr, f"without a display: {r.returncode} {r.stderr}")
    print("ok: without any idle source it says what it tried")


# ---------------------------------------------------------------- D-Bus
def group_screensaver(s):
    from gi.repository import Gio, GLib
    xvfb(s)
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)

    def connect():
        return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def call(conn, method, args, reply, path="/org/freedesktop/ScreenSaver"):
        return conn.call_sync("org.freedesktop.ScreenSaver", path, "org.freedesktop.ScreenSaver",
                              method, args, GLib.VariantType(reply) if reply else None,
                              Gio.DBusCallFlags.NONE, 5000, None)

    app = connect()
    w = s.watcher()
    check("serving org.freedesktop.ScreenSaver" in w.text(), w.text())
    cookie = call(app, "Inhibit", GLib.Variant("(ss)", ("videoplayer", "playing a video")),
                  "(u)").unpack()[0]
    w.wait_for("not starting the saver: inhibited by videoplayer (playing a video)")
    check(not s.starts(), "started while inhibited")
    check(call(app, "GetActive", None, "(b)").unpack() == (False,), "GetActive while idle")
    # Someone else's cookie is not theirs to release.
    other = connect()
    try:
        call(other, "UnInhibit", GLib.Variant("(u)", (cookie,)), None, "/ScreenSaver")
        raise Failure("another caller released the inhibition")
    except GLib.Error:
        pass
    call(app, "UnInhibit", GLib.Variant("(u)", (cookie,)), None)
    started(s, 1, "the saver after UnInhibit")
    check(call(other, "GetActive", None, "(b)", "/ScreenSaver").unpack() == (True,),
          "GetActive while the saver runs")
    print("ok: Inhibit keeps it from starting, UnInhibit releases it; GetActive")
    s.end_saver()
    w.stop()

    # The caller leaving the bus releases its inhibitions. The display has
    # been idle all along: input first, and time to inhibit before the
    # watcher's first look.
    subprocess.run(["xdotool", "mousemove_relative", "1", "1"], env=s.env)
    w = s.watcher(idle="4s")
    leaver = connect()
    call(leaver, "Inhibit", GLib.Variant("(ss)", ("browser", "video")), "(u)", "/ScreenSaver")
    w.wait_for("inhibited by browser")
    leaver.close_sync(None)
    started(s, 2, "the saver after the inhibiting caller left")
    print("ok: a caller leaving the bus releases its inhibitions")
    s.end_saver()
    w.stop()

    # Another program owns the name: the watcher leaves it to that one.
    app.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.freedesktop.ScreenSaver", 4)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    w = s.watcher()
    check("serving" not in w.text(), "served a name another program owns: " + w.text())
    w.stop()
    print("ok: leaves org.freedesktop.ScreenSaver to the program that owns it")


class PolicyAgent:
    """org.kde.Solid.PowerManagement.PolicyAgent as PowerDevil 5.27 serves
    it: inhibitions by policy bits (1 interrupt the session, 2 change the
    profile, 4 change the screen's settings); HasInhibition(types) is true
    while one stands that has any of those bits; ListInhibitions lists
    every one as (application, reason). On Plasma, ksmserver hands the
    Inhibit calls of org.freedesktop.ScreenSaver to it."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.held = {}
        self.last = 0
        xml = ("<node><interface name='org.kde.Solid.PowerManagement.PolicyAgent'>"
               "<method name='AddInhibition'><arg type='u' direction='in'/>"
               "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
               "<arg type='u' direction='out'/></method>"
               "<method name='ReleaseInhibition'><arg type='u' direction='in'/></method>"
               "<method name='HasInhibition'><arg type='u' direction='in'/>"
               "<arg type='b' direction='out'/></method>"
               "<method name='ListInhibitions'><arg type='a(ss)' direction='out'/></method>"
               "</interface></node>")
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        self.conn.register_object("/org/kde/Solid/PowerManagement/PolicyAgent", info,
                                  self.method, None, None)
        Gio.bus_own_name_on_connection(self.conn, "org.kde.Solid.PowerManagement.PolicyAgent",
                                       Gio.BusNameOwnerFlags.NONE, None, None)
        self.ctx = GLib.MainContext.default()

    def add(self, types, app, reason):
        self.last += 1
        self.held[self.last] = (types, app, reason)
        return self.last

    def method(self, conn, sender, path, iface, name, params, invocation):
        V = self.GLib.Variant
        if name == "AddInhibition":
            invocation.return_value(V("(u)", (self.add(*params.unpack()),)))
        elif name == "ReleaseInhibition":
            self.held.pop(params.unpack()[0], None)
            invocation.return_value(None)
        elif name == "HasInhibition":
            types = params.unpack()[0]
            invocation.return_value(V("(b)", (any(t & types for t, _, _ in self.held.values()),)))
        else:
            invocation.return_value(V("(a(ss))", ([(a, r) for _, a, r in self.held.values()],)))

    def pump(self):
        while self.ctx.iteration(False):
            pass


def group_kde(s):
    xvfb(s)
    agent = PolicyAgent()
    # Firefox playing a video on Plasma: ksmserver's Inhibit lands here as
    # an inhibition of the screen's settings.
    video = agent.add(4, "firefox-esr", "Playing video")
    w = s.watcher()
    wait_until("the watcher to ask KDE's policy agent", lambda: agent.pump() or (
        "not starting the saver: KDE's power management keeps the screen on "
        "(firefox-esr: Playing video)" in w.text()))
    check(not s.starts(), "started while KDE's power management has an inhibition")
    print("ok: an inhibition of the screen in KDE's power management keeps it from starting")
    # Only suspending held off (a download): the screen may go.
    agent.add(1, "ktorrent", "Downloading")
    del agent.held[video]
    wait_until("the saver once only a suspend inhibition stands",
               lambda: agent.pump() or s.starts())
    print("ok: an inhibition of suspending only does not keep it from starting")
    s.end_saver()
    w.stop()


# ---------------------------------------------------------------- Wayland
def group_ext(s):
    comp = s.spawn([s.compositor_exe], stdout=subprocess.PIPE, text=True)
    s.env["WAYLAND_DISPLAY"] = comp.stdout.readline().strip()
    w = s.watcher()
    check("ext-idle-notify-v1" in w.text(), w.text())
    started(s, 1)
    s.end_saver()
    print("ok: ext-idle-notify-v1 starts it")
    keeps_from_starting(s, lambda: comp.send_signal(signal.SIGUSR1))
    started(s, 2)
    print("ok: input keeps it from starting; idle again, it starts again")
    s.end_saver()
    w.stop()


def sway(s):
    config = os.path.join(s.dir, "sway.config")
    with open(config, "w") as f:
        f.write("xwayland disable\noutput * resolution 640x480\n")
    env = dict(s.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
    log = open(os.path.join(s.dir, "sway.log"), "w")
    s.spawn(["sway", "-c", config], env=env, stdout=log, stderr=subprocess.STDOUT)

    def socket():
        names = [n for n in os.listdir(s.dir) if n.startswith("wayland-")
                 and not n.endswith(".lock")]
        return names[0] if names else None
    s.env["WAYLAND_DISPLAY"] = wait_until("sway's socket", socket)


class Keyboard:
    """tests/wayland_e2e/virtual_keyboard: a keyboard on sway's seat, there
    before the watcher or the saver connects."""

    def __init__(self, s):
        self.proc = s.spawn([s.keyboard_exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
        check(self.proc.stdout.readline().strip() == "ready", "the virtual keyboard did not start")

    def key(self, name):
        self.proc.stdin.write(f"key {name}\n")
        self.proc.stdin.flush()
        check(self.proc.stdout.readline().strip() == "ok", f"the virtual keyboard's key {name}")


def real_saver_ends_on_key(s, press, where, pump=lambda: None):
    """The watcher starts the real saver; a key ends it. `pump` serves the
    group's stand-ins on the session bus meanwhile."""
    env = dict(s.env)
    env.pop("RAINPOND_IDLE_TEST_SAVER")
    w = s.watcher("--fps", env=env)
    try:
        wait_until(f"the saver's frames on {where}", lambda: pump() or "frames/s" in w.text(), 30)
    except Failure:
        raise Failure(f"no frames on {where}:\n" + w.text()[-2000:])
    check("frames in" not in w.text(), "the saver ended before the key:\n" + w.text()[-2000:])
    press()
    try:
        wait_until("the saver's end", lambda: pump() or "frames in" in w.text(), 10)
    except Failure:
        raise Failure(f"a key did not end the saver on {where}:\n" + w.text()[-2000:])
    check("the saver ended at once" not in w.text(), w.text()[-2000:])
    w.stop()


def group_sway(s):
    sway(s)
    kb = Keyboard(s)
    w = s.watcher()
    check("org_kde_kwin_idle" in w.text(), w.text())
    started(s, 1)
    s.end_saver()
    print("ok: org_kde_kwin_idle starts it")
    keeps_from_starting(s, lambda: kb.key("Shift_L"))
    started(s, 2)
    print("ok: keys on the seat's keyboard keep it from starting; idle again, it starts again")
    s.end_saver()
    w.stop()

    real_saver_ends_on_key(s, lambda: kb.key("x"), "sway")
    print("ok: the real saver runs with a keyboard on the seat, and a key on it ends the saver")


# ---------------------------------------------------------------- GNOME
class SessionManager:
    """org.gnome.SessionManager's IsInhibited, answered as the test says."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.inhibited = False
        xml = ("<node><interface name='org.gnome.SessionManager'><method name='IsInhibited'>"
               "<arg type='u' direction='in'/><arg type='b' direction='out'/>"
               "</method></interface></node>")
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

        def method(conn, sender, path, iface, name, params, invocation):
            flags = params.unpack()[0]
            invocation.return_value(GLib.Variant("(b)", (self.inhibited and bool(flags & 8),)))
        self.conn.register_object("/org/gnome/SessionManager", info, method, None, None)
        Gio.bus_own_name_on_connection(self.conn, "org.gnome.SessionManager",
                                       Gio.BusNameOwnerFlags.NONE, None, None)
        self.ctx = GLib.MainContext.default()

    def pump(self):
        while self.ctx.iteration(False):
            pass


class RemoteKeyboard:
    """The keyboard of an org.gnome.Mutter.RemoteDesktop session: headless
    mutter's seat has one once the session has sent a key (mutter adds the
    device then), and keeps it while the session lasts."""
    NAME = "org.gnome.Mutter.RemoteDesktop"
    SHIFT, X = 42, 45  # evdev codes

    def __init__(self):
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.path = self.call("/org/gnome/Mutter/RemoteDesktop", self.NAME, "CreateSession",
                              None, "(o)").unpack()[0]
        self.call(self.path, self.NAME + ".Session", "Start", None, None)
        self.key(self.SHIFT)

    def call(self, path, iface, method, args, reply):
        from gi.repository import Gio, GLib
        return self.bus.call_sync(self.NAME, path, iface, method, args,
                                  GLib.VariantType(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 5000, None)

    def key(self, code):
        from gi.repository import GLib
        for pressed in (True, False):
            self.call(self.path, self.NAME + ".Session", "NotifyKeyboardKeycode",
                      GLib.Variant("(ub)", (code, pressed)), None)


def group_mutter(s):
    log = open(os.path.join(s.dir, "mutter.log"), "w")
    s.spawn(["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x720"],
            stdout=log, stderr=subprocess.STDOUT)

    def monitor():
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.gnome.Mutter.IdleMonitor",
                            "--object-path", "/org/gnome/Mutter/IdleMonitor/Core", "--method",
                            "org.gnome.Mutter.IdleMonitor.GetIdletime"], env=s.env,
                           capture_output=True, text=True)
        return r.returncode == 0
    wait_until("mutter's idle monitor", monitor, 30)
    names = [n for n in os.listdir(s.dir) if n.startswith("wayland-") and not n.endswith(".lock")]
    check(names, "mutter made no Wayland socket")
    s.env["WAYLAND_DISPLAY"] = names[0]
    kb = RemoteKeyboard()
    gsm = SessionManager()
    # GNOME's session manager inhibiting: nothing starts.
    gsm.inhibited = True
    w = s.watcher()
    check("org.gnome.Mutter.IdleMonitor" in w.text(), w.text())
    wait_until("the watcher to ask GNOME's session manager",
               lambda: gsm.pump() or "idle inhibitor" in w.text())
    check(not s.starts(), "started while GNOME's session manager inhibits")
    gsm.inhibited = False
    wait_until("the saver once the inhibitor has gone", lambda: gsm.pump() or s.starts())
    print("ok: GNOME's idle monitor starts it; its session manager's inhibitor keeps it from "
          "starting")
    s.end_saver()
    w.stop()

    # The real saver on mutter: its frames are drawn (its --fps reports),
    # and a key on the seat's keyboard ends it.
    real_saver_ends_on_key(s, lambda: kb.key(kb.X), "mutter", gsm.pump)
    print("ok: the real saver runs and draws on mutter, and a key on the seat's keyboard ends it")


# ---------------------------------------------------------------- autostart
def group_autostart(s):
    entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "rainpond-idle.desktop")
    r = subprocess.run([s.exe, "--autostart", "5"], env=s.env, capture_output=True, text=True)
    check(r.returncode == 0 and entry in r.stdout, f"--autostart 5: {r.returncode} {r.stderr}")
    with open(entry) as f:
        text = f.read()
    exe = os.path.realpath(s.exe)
    check(f"\nExec={exe} --idle 5\n" in text, "the entry: " + text)
    check(subprocess.run(["desktop-file-validate", entry], capture_output=True).returncode == 0
          if shutil.which("desktop-file-validate") else True, "the entry does not validate")
    print("ok: --autostart writes the entry")
    for bad in ("0", "121", "5m", "", "x"):
        r = subprocess.run([s.exe, "--autostart", bad], env=s.env, capture_output=True, text=True)
        check(r.returncode == 1 and "--autostart" in r.stderr, f"--autostart {bad!r}: {r.stderr}")
    with open(entry) as f:
        check(f.read() == text, "a refused time changed the entry")
    print("ok: a bad time is refused and leaves the entry")
    r = subprocess.run([s.exe, "--autostart", "off"], env=s.env, capture_output=True, text=True)
    check(r.returncode == 0 and "Removed" in r.stdout and not os.path.exists(entry), r.stdout)
    r = subprocess.run([s.exe, "--autostart", "off"], env=s.env, capture_output=True, text=True)
    check(r.returncode == 0 and "There is no" in r.stdout, r.stdout)
    print("ok: --autostart off removes it, and says so when there is none")


GROUPS = {"x11": group_x11, "screensaver": group_screensaver, "kde": group_kde,
          "ext": group_ext, "sway": group_sway, "mutter": group_mutter,
          "autostart": group_autostart}


def test_user():
    name = os.environ.get("RAINPOND_WAYLAND_USER", "rainpond-e2e")
    try:
        pwd.getpwnam(name)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", name], check=True)
    return name


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--compositor", required=True)
    ap.add_argument("--keyboard", required=True)
    ap.add_argument("--inner", action="store_true")
    ap.add_argument("group", choices=sorted(GROUPS))
    args = ap.parse_args()
    if not args.inner:
        # Debian's Python: the one with GLib's bindings (python3-gi).
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        cmd = ["dbus-run-session", "--", python, os.path.abspath(__file__), "--inner",
               "--exe", args.exe, "--compositor", args.compositor, "--keyboard", args.keyboard,
               args.group]
        if os.geteuid() == 0:
            cmd = ["runuser", "-u", test_user(), "--", "env", "TMPDIR=/tmp", *cmd]
        return subprocess.run(cmd).returncode
    s = Session(args)
    try:
        GROUPS[args.group](s)
    except Failure as e:
        print("FAILED:", e)
        return 1
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
