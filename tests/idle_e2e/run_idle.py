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
  lock         --lock-after on Xvfb with a stand-in logind (fake_logind.py)
               on a private system bus: the lock at its time, the saver's
               end once LockedHint turns true, no saver while locked, no
               lock after input
  locker       --lock-after 0, a locker that never tells logind, a failing
               saver keeping the count, no logind on the system bus
  swaylock     headless sway 1.7 with the real swayidle and swaylock on
               the stand-in logind
  bounds       what a hostile caller of org.freedesktop.ScreenSaver may leave
               with the watcher, and how its strings are printed
  entries      autostart entries with options and odd paths, checked by
               desktop-file-validate and launched through gio launch;
               messages in the user's terms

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
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_session  # noqa: E402
import e2e_wait  # noqa: E402
from e2e_wait import Failure, check  # noqa: E402,F401
import mutter_keyboard  # noqa: E402

DEADLINE = 15.0
IDLE = "2s"


def wait_until(what, pred, limit=DEADLINE):
    return e2e_wait.wait_until(what, pred, limit)


FAKE_SAVER = """#!/bin/sh
echo "$$ $*" >> "$RP_MARK"
while [ ! -e "$RP_MARK.end" ]; do sleep 0.1; done
rm -f "$RP_MARK.end"
"""


class Session(e2e_session.Session):
    """The shared session with the stand-in saver: its script, and the note
    it keeps of its starts."""

    def __init__(self, args):
        super().__init__("rp-idle-")
        self.exe = args.exe
        self.compositor_exe = args.compositor
        self.keyboard_exe = args.keyboard
        self.fake = os.path.join(self.dir, "fake-saver")
        with open(self.fake, "w") as f:
            f.write(FAKE_SAVER)
        os.chmod(self.fake, 0o755)
        self.mark = os.path.join(self.dir, "started")
        self.env.update({"RP_MARK": self.mark, "RAINPOND_IDLE_TEST_SAVER": self.fake})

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
def x_input(s):
    """A one-pixel pointer move on the session's X display: the user."""
    subprocess.run(["xdotool", "mousemove_relative", "1", "1"], env=s.env)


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
    keeps_from_starting(s, lambda: x_input(s))
    started(s, 2)
    print("ok: input keeps it from starting; idle again, it starts again")
    s.end_saver()

    # The server's own blanking (Xvfb has no DPMS): never over a blanked
    # screen.
    x_input(s)
    subprocess.run(["xset", "s", "activate"], env=s.env, check=True)
    w.wait_for("not starting the saver: the X server has blanked the screen")
    check(len(s.starts()) == 2, "started over a blanked screen")
    subprocess.run(["xset", "s", "reset"], env=s.env, check=True)
    w.stop()
    print("ok: nothing starts while the X server has blanked the screen")

    # The real XScreenSaver daemon coming while a watcher waits: nothing
    # starts beside it. It marks a window of its own (not the root), which
    # its command-line client finds.
    x_input(s)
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
def connect(address=None):
    """A connection of its own (a caller of its own) to the bus at
    `address`, the session's by default."""
    from gi.repository import Gio
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(
        address or os.environ["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)


def group_screensaver(s):
    from gi.repository import Gio, GLib
    xvfb(s)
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
    x_input(s)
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
    # What the agent lists is other programs' text: escaped in the message.
    forged = agent.add(4, "evil\x1b]0;t\x07\nrainpond: the saver ended", "r")
    wait_until("the watcher to list a forged inhibition", lambda: agent.pump() or (
        "evil\\x1b]0;t\\x07\\x0arainpond: the saver ended: r)" in w.text()))
    check("\x1b" not in w.text() and "\x07" not in w.text(),
          "a listed inhibition reached the message as it was: " + repr(w.text()))
    del agent.held[forged]
    print("ok: KDE's listed inhibitions show escaped")
    # Only suspending held off (a download): the screen may go.
    agent.add(1, "ktorrent", "Downloading")
    del agent.held[video]
    wait_until("the saver once only a suspend inhibition stands",
               lambda: agent.pump() or s.starts())
    print("ok: an inhibition of suspending only does not keep it from starting")
    s.end_saver()
    w.stop()

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def group_bounds(s):
    """What a hostile caller of the watcher's org.freedesktop.ScreenSaver
    may leave with it: bounded, and shown only shortened and escaped."""
    from gi.repository import Gio, GLib
    xvfb(s)
    def inhibit(conn, app, reason):
        return conn.call_sync("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                              "org.freedesktop.ScreenSaver", "Inhibit",
                              GLib.Variant("(ss)", (app, reason)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, 20000, None).unpack()[0]

    # Input first, and time to inhibit before the watcher's first look.
    x_input(s)
    w = s.watcher(idle="3s")
    base = rss_mb(w.proc.pid)
    hog = connect()
    big = "x" * (10 << 20)
    for _ in range(20):
        inhibit(hog, big, big)
    grown = rss_mb(w.proc.pid) - base
    check(grown < 40, f"20 inhibitions of 2 x 10 MiB took the watcher {grown:.0f} MB up")
    print(f"ok: 20 inhibitions of 2 x 10 MiB strings: the watcher grew by {grown:.1f} MB")

    # The 65th inhibition of one caller is refused; its first ones hold.
    for _ in range(44):
        inhibit(hog, "hog", "more")
    try:
        inhibit(hog, "hog", "one too many")
        raise Failure("a 65th inhibition of one caller was taken")
    except GLib.Error as e:
        check("LimitsExceeded" in e.message, e.message)
    # 1024 in all: 15 more callers of 64 each, then any caller is refused.
    others = [connect() for _ in range(15)]
    for c in others:
        for _ in range(64):
            inhibit(c, "other", "")
    try:
        inhibit(connect(), "late", "")
        raise Failure("a 1025th inhibition was taken")
    except GLib.Error as e:
        check("LimitsExceeded" in e.message, e.message)
    w.wait_for("not starting the saver: inhibited by", 10)
    check(not s.starts(), "the saver started while inhibitions stood")
    line = [ln for ln in w.text().splitlines() if "inhibited by" in ln][0]
    check(len(line) < 400, f"a line of {len(line)} bytes")
    print("ok: 64 inhibitions per caller and 1024 in all; past them a D-Bus error, and the "
          "saver stays off")
    for c in others + [hog]:
        c.close_sync(None)
    w.stop()

    # A name with a newline, escape sequences and a 5 MiB reason: one short
    # line, nothing forged, no escape reaches the terminal.
    x_input(s)
    w = s.watcher(idle="3s")
    forger = connect()
    inhibit(forger, "x\nrainpond: the saver ended at once with exit code 0\x1b[2J\x1b]0;t\x07",
            "r" * (5 << 20))
    w.wait_for("inhibited by", 10)
    text = w.text()
    check("\nrainpond: the saver ended at once" not in text, "a forged line:\n" + text)
    check("\x1b" not in text and "\x07" not in text, "an escape sequence passed: " + repr(text))
    check(max(len(ln) for ln in text.splitlines()) < 400, "a long line on stderr")
    check("x\\x0arainpond: the saver ended" in text, repr(text))
    forger.close_sync(None)
    w.stop()
    print("ok: a caller's name and reason are printed shortened and escaped")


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
    kb = mutter_keyboard.RemoteKeyboard()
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
    real_saver_ends_on_key(s, lambda: kb.key(mutter_keyboard.X), "mutter", gsm.pump)
    print("ok: the real saver runs and draws on mutter, and a key on the seat's keyboard ends it")


# ---------------------------------------------------------------- locking
class Logind:
    """A private system bus with the stand-in logind (fake_logind.py) on it;
    the test plays the locker through SetLockedHint."""

    def __init__(self, s):
        bus = s.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                      stdout=subprocess.PIPE, text=True)
        self.address = bus.stdout.readline().strip()
        s.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        self.log = os.path.join(s.dir, "logind.log")
        here = os.path.dirname(os.path.abspath(__file__))
        fake = s.spawn([sys.executable, os.path.join(here, "fake_logind.py"), self.log],
                       stdout=subprocess.PIPE, text=True)
        check(fake.stdout.readline().strip() == "ready", "the stand-in logind did not start")
        self.conn = connect(self.address)

    def calls(self, method):
        """The times of the calls of `method` so far."""
        try:
            with open(self.log) as f:
                return [float(line.split()[0]) for line in f if line.split()[1] == method]
        except FileNotFoundError:
            return []

    def set_locked(self, value):
        from gi.repository import Gio, GLib
        self.conn.call_sync("org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                            "org.freedesktop.login1.Session", "SetLockedHint",
                            GLib.Variant("(b)", (value,)), None, Gio.DBusCallFlags.NONE, 5000,
                            None)


def saver_running(s, n):
    """Whether the n-th saver started (1-based) is still running."""
    pid = int(s.starts()[n - 1][0])
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split()[2] != "Z"
    except FileNotFoundError:
        return False


def group_lock(s):
    xvfb(s)
    logind = Logind(s)

    def poke():
        x_input(s)

    # The lock at its time; the saver ends once LockedHint turns true.
    w = s.watcher("--lock-after", "3s")
    check("locking the session 3 seconds after the saver starts" in w.text(), w.text())
    started(s, 1)
    first = time.monotonic()
    wait_until("logind's Lock", lambda: logind.calls("Lock"))
    check(logind.calls("Lock")[0] - first >= 2.0, "locked before its time")
    check(saver_running(s, 1), "the saver ended before the locker was up")
    logind.set_locked(True)
    w.wait_for("the session is locked; ending the saver")
    wait_until("the saver's end", lambda: not saver_running(s, 1))
    print("ok: --lock-after locks at its time, and the saver ends once LockedHint turns true")

    # Locked: no saver, however idle; unlocked and still idle, it starts.
    poke()
    w.wait_for("not starting the saver: the session is locked")
    check(len(s.starts()) == 1, "a saver started over the locked session")
    logind.set_locked(False)
    started(s, 2, "the saver once the session is unlocked")
    print("ok: nothing starts while the session is locked")

    # Input before the time: no lock (the stand-in saver does not end on
    # input, so the watcher's own idle source tells it).
    locks = len(logind.calls("Lock"))
    keeps_from_starting(s, poke, 3.5)
    s.end_saver()
    # The saver ended before the time (as input ends the real one).
    poke()
    started(s, 3)
    time.sleep(0.5)
    s.end_saver()
    time.sleep(3.5)
    check(len(logind.calls("Lock")) == locks, "locked although the user came back first")
    w.stop()
    print("ok: input before the time, or the saver's end, means no lock")


def group_locker(s):
    xvfb(s)
    logind = Logind(s)

    def poke():
        x_input(s)
    locks = 0

    # 0: the lock as the saver starts. A locker that does not tell logind
    # is said once, and the saver ends all the same, 5 seconds on (such a
    # locker may be beneath it); the next time only the saver ends.
    poke()
    w = s.watcher("--lock-after", "0")
    started(s, 1)
    asked = time.monotonic()
    wait_until("logind's Lock", lambda: len(logind.calls("Lock")) > locks)
    check(saver_running(s, 1), "the saver ended at the lock request")
    w.wait_for("no screen locker has told logind within 5 seconds", 10)
    wait_until("the saver's end", lambda: not saver_running(s, 1))
    check(time.monotonic() - asked >= 4.5, "the saver ended before the locker's time was up")
    poke()
    started(s, 2)
    wait_until("logind's second Lock", lambda: len(logind.calls("Lock")) > locks + 1)
    wait_until("the saver's end", lambda: not saver_running(s, 2), 10)
    check(w.text().count("no screen locker") == 1, w.text())
    check("ended at once" not in w.text(), "the saver's end for the lock was taken for a "
          "failure:\n" + w.text())
    w.stop()
    print("ok: --lock-after 0 locks as the saver starts; a silent locker is said once and the "
          "saver ends 5 seconds on")

    # A saver that fails at once and is started again keeps the count: with
    # starts 1 and 2 seconds apart, a count begun afresh at each would
    # never reach 3 seconds.
    failing = os.path.join(s.dir, "failing-saver")
    with open(failing, "w") as f:
        f.write('#!/bin/sh\necho "$$ $*" >> "$RP_MARK"\nexit 1\n')
    os.chmod(failing, 0o755)
    locks = len(logind.calls("Lock"))
    poke()
    w = s.watcher("--lock-after", "3s", env=dict(s.env, RAINPOND_IDLE_TEST_SAVER=failing))
    wait_until("logind's Lock after failed starts", lambda: len(logind.calls("Lock")) > locks)
    check(w.text().count("ended at once") >= 2, w.text())
    w.stop()
    print("ok: a saver started again after a failure does not restart the count")

    # No logind on the system bus: said at the start, and the watcher goes on.
    env = dict(s.env, DBUS_SYSTEM_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"])
    w = s.watcher("--lock-after", "1", env=env)
    check("--lock-after: there is no logind on the system bus; the session will not be locked"
          in w.text(), w.text())
    w.stop()
    print("ok: without logind it says so as it starts")


def screen_share(s, rgb):
    """The share of sway's screen in the colour `rgb` (grim's PPM)."""
    ppm = subprocess.run(["grim", "-t", "ppm", "-"], env=s.env, capture_output=True,
                         timeout=10).stdout
    head = ppm.split(maxsplit=4)
    if len(head) < 5 or head[0] != b"P6":
        return 0.0
    pixels = head[4][:int(head[1]) * int(head[2]) * 3]
    sample = [pixels[i:i + 3] for i in range(0, len(pixels) - 3, 3 * 101)]
    return sum(1 for p in sample if p == rgb) / max(1, len(sample))


def group_swaylock(s):
    """The real locker of sway: swayidle's lock handler running swaylock,
    on logind's Lock from the stand-in."""
    logind = Logind(s)
    sway(s)
    # A keyboard on the seat before the saver connects.
    Keyboard(s)
    idle_log = os.path.join(s.dir, "swayidle.log")
    s.spawn(["swayidle", "-d", "lock", "swaylock -f -c 336699"], stdout=open(idle_log, "w"),
            stderr=subprocess.STDOUT)

    def idle_text():
        with open(idle_log) as f:
            return f.read()
    wait_until("swayidle on the stand-in logind", lambda: "Using session" in idle_text())
    check("/org/freedesktop/login1/session/c1" in idle_text(), idle_text())
    blue = bytes((0x33, 0x66, 0x99))
    env = dict(s.env)
    env.pop("RAINPOND_IDLE_TEST_SAVER")
    w = s.watcher("--lock-after", "2s", env=env)
    wait_until("logind's Lock", lambda: logind.calls("Lock"))
    wait_until("swayidle's lock command", lambda: "Spawned process swaylock" in idle_text())
    w.wait_for("no screen locker has told logind within 5 seconds", 10)
    wait_until("swaylock over the ended saver", lambda: screen_share(s, blue) > 0.95)
    w.stop()
    print("ok: swayidle runs swaylock on logind's Lock; swaylock says nothing to logind, and "
          "shows once the saver has ended")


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


ARGV_STAND_IN = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["RP_ARGV_OUT"], "w") as f:
    json.dump(sys.argv[1:], f)
"""


def group_entries(s):
    """Autostart entries that keep their options, checked by
    desktop-file-validate and launched through GLib (gio launch) with a
    stand-in at the program's path; paths no entry can carry are refused."""
    import json
    entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "rainpond-idle.desktop")
    argv_out = os.path.join(s.dir, "argv.json")
    env = dict(s.env, RP_ARGV_OUT=argv_out)

    def copy_to(folder):
        d = os.path.join(s.dir.encode(), folder)
        os.makedirs(d, exist_ok=True)
        exe = os.path.join(d, b"rainpond")
        shutil.copy(s.exe, exe)
        return exe

    def autostart(exe, *args, cwd=None):
        return subprocess.run([exe, "--autostart", *args], env=env, capture_output=True,
                              cwd=cwd)

    def launch(exe):
        """The entry through GLib, with the stand-in in the program's place."""
        with open(exe, "w") as f:
            f.write(ARGV_STAND_IN)
        if os.path.exists(argv_out):
            os.unlink(argv_out)
        r = subprocess.run(["gio", "launch", entry], env=env, capture_output=True, text=True,
                           timeout=10)
        check(r.returncode == 0, "gio launch: " + r.stderr)
        wait_until("the stand-in's arguments", lambda: os.path.exists(argv_out)
                   and os.path.getsize(argv_out) > 0)
        with open(argv_out) as f:
            return json.load(f)

    def validate():
        r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        check(r.returncode == 0 and "error" not in r.stdout, "desktop-file-validate: "
              + r.stdout + r.stderr)

    # The run options and --lock-after go into Exec=, the relative picture
    # folder made absolute; a program path and a folder of shell-like
    # characters come back whole.
    odd = "dir with 'quotes' \"dq\" $HOME `x` \\ ; & # ( ) * ? ~ = \u00e9 100%"
    exe = copy_to(b"prog " + odd.replace("%", "").encode())
    pics = os.path.join(s.dir, "pics " + odd)
    os.makedirs(pics)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets",
                             "data", "pond.jpg"), pics)
    r = autostart(exe, "5", "--lock-after", "30s", "--drops", "100", "--pictures",
                  os.path.basename(pics), "--fps", "--texture", "pixel", cwd=s.dir)
    check(r.returncode == 0 and b"starts with the session" in r.stdout,
          f"--autostart with options: {r.returncode} {r.stderr}")
    validate()
    got = launch(exe)
    want = ["--idle", "5", "--lock-after", "30s", "--drops", "100", "--pictures", pics, "--fps",
            "--texture", "pixel"]
    check(got == want, f"the launched arguments: {got}")
    print("ok: --autostart keeps the run options and --lock-after; the entry validates and "
          "GLib launches it with them, quoted paths whole")

    # Paths no entry can carry: refused with the reason and how to install
    # elsewhere, and the entry stays as it was.
    with open(entry) as f:
        before = f.read()
    for folder, words in ((b"fifty%", b"'%'"), (b"del\x7f", b"control character"),
                          (b"latin\xe9", b"not UTF-8")):
        bad = copy_to(folder)
        r = autostart(bad, "5")
        check(r.returncode == 1 and words in r.stderr and b"Install it" in r.stderr
              and b"\x7f" not in r.stderr, f"a program in {folder}: {r.returncode} {r.stderr}")
    for folder, words in ((b"pics\x7f", b"control character"), (b"pics\xe9", b"not UTF-8")):
        d = os.path.join(s.dir.encode(), folder)
        os.makedirs(d)
        shutil.copy(os.path.join(os.fsencode(pics), b"pond.jpg"), d)
        r = autostart(s.exe, "5", "--pictures", d)
        check(r.returncode == 1 and words in r.stderr and b"--pictures" in r.stderr,
              f"a folder {folder}: {r.returncode} {r.stderr}")
    with open(entry) as f:
        check(f.read() == before, "a refused path changed the entry")
    print("ok: a path with '%', DEL or bytes that are not UTF-8 is refused with the reason")

    # Messages in the user's terms.
    r = subprocess.run([s.exe, "--autostart", "0"], env=env, capture_output=True, text=True)
    check("1..120 minutes, seconds like 30s, or off" in r.stderr, r.stderr)
    r = subprocess.run([s.exe, "--idle", "5s", "--window"], env=env, capture_output=True,
                       text=True)
    check(r.returncode == 1 and "--window cannot go with --idle" in r.stderr
          and "/s" not in r.stderr, r.stderr)
    # Without a session bus the lock file keeps one watcher per session; a
    # link in its place is refused by name.
    os.symlink("/tmp/elsewhere", os.path.join(s.dir, "rainpond-idle.lock"))
    r = subprocess.run([s.exe, "--idle", "5s"], capture_output=True, text=True, timeout=10,
                       env=dict(env, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"))
    check(r.returncode == 1 and "is a symbolic link" in r.stderr
          and "Too many levels" not in r.stderr, r.stderr)
    print("ok: messages say what is wrong in the user's terms")


GROUPS = {"x11": group_x11, "screensaver": group_screensaver, "kde": group_kde,
          "ext": group_ext, "sway": group_sway, "mutter": group_mutter,
          "autostart": group_autostart, "lock": group_lock, "locker": group_locker,
          "swaylock": group_swaylock, "bounds": group_bounds,
          "entries": group_entries}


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
        return e2e_session.run_outer(cmd)
    return e2e_session.run_group(Session(args), GROUPS[args.group])


if __name__ == "__main__":
    sys.exit(main())
