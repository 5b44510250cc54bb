#!/usr/bin/env python3
"""End-to-end checks of rainpond on a Wayland compositor (headless sway).

Each case starts a sway of its own (headless, software rendering, no input
devices of its own) and the real program on it. A keyboard is on the seat
from the start, as on every desktop (our virtual_keyboard, made before any
client under test connects); keys are pressed on it, our virtual_pointer
moves and clicks, grim takes the screenshots. sway refuses to run as root, so as
root it runs as an unprivileged user (RAINPOND_WAYLAND_USER, default
rainpond-e2e, made when missing); the clients connect as whoever runs this.
Waiting is always for something to happen (a new frame, an exit), with a
deadline; a case that needs to know input was *not* acted on waits until
the saver has drawn new frames after that input.

Usage: run_e2e.py --exe RAINPOND --pointer VIRTUAL_POINTER --keyboard VIRTUAL_KEYBOARD
                  [--out DIR] CASE
       run_e2e.py --list
"""
import argparse
import json
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_session  # noqa: E402
import e2e_wait  # noqa: E402
from e2e_wait import Failure, check  # noqa: E402,F401

W, H = 640, 480
DEADLINE = 20.0  # seconds for anything to happen
QUICK = 2.0  # seconds for an ending


def wait_until(what, pred, limit=DEADLINE):
    return e2e_wait.wait_until(what, pred, limit)


def sway_user():
    """The user sway runs as: ourselves unless we are root."""
    return e2e_session.test_user() if os.geteuid() == 0 else None



def reap(p, limit=5):
    """Waits for a process told to end; kills it after `limit` seconds."""
    try:
        p.wait(limit)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()

class Compositor:
    """A headless sway with its own runtime directory."""

    def __init__(self, keyboard_tool, outputs=1):
        self.dir = tempfile.mkdtemp(prefix="rp-wayland-")
        user = sway_user()
        if user:
            entry = pwd.getpwnam(user)
            os.chown(self.dir, entry.pw_uid, entry.pw_gid)
        os.chmod(self.dir, 0o700)
        config = os.path.join(self.dir, "config")
        wallpaper = os.path.join(self.dir, "stripes.ppm")
        with open(wallpaper, "wb") as f:
            f.write(STRIPES)
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    f"output * resolution {W}x{H} bg {wallpaper} stretch\n"
                    "default_border none\n")
        os.chmod(config, 0o644)
        os.chmod(wallpaper, 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.dir,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "HOME": self.dir}
        self.log = open(os.path.join(self.dir, "sway.log"), "w")
        cmd = ["sway", "-c", config]
        if user:
            # A full change of user (groups and capabilities too): sway
            # checks that it cannot become root again.
            cmd = ["runuser", "-u", user, "--", "env", *(f"{k}={v}" for k, v in env.items()),
                   *cmd]
        self.sway = subprocess.Popen(cmd, env=env, cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.socket = wait_until("sway's sockets", self._sockets, 10)
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update({"XDG_RUNTIME_DIR": self.dir, "WAYLAND_DISPLAY": self.socket[0],
                         "SWAYSOCK": self.socket[1],
                         "XDG_CONFIG_HOME": os.path.join(self.dir, "config-home"),
                         "ALSOFT_DRIVERS": "null"})
        wait_until("sway's outputs", lambda: len(self.outputs()) >= 1, 10)
        for n in range(1, outputs):
            self.swaymsg("create_output")
            wait_until("a new output", lambda: len(self.outputs()) > n, 10)
        # Side by side, left to right, in the order sway made them.
        for i, name in enumerate(sorted(o["name"] for o in self.outputs())):
            self.swaymsg(f"output {name} pos {i * W} 0 resolution {W}x{H}")
        self.keyboard = subprocess.Popen([keyboard_tool], env=self.env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True)
        check(self.keyboard.stdout.readline().strip() == "ready",
              "the virtual keyboard did not come up")
        wait_until("the seat's keyboard", self._seat_has_keyboard, 10)

    def _seat_has_keyboard(self):
        inputs = json.loads(self.swaymsg("-t", "get_inputs", "--raw") or "[]")
        return any(i.get("type") == "keyboard" for i in inputs)

    def key(self, name):
        """Presses and releases a key (an xkb keysym name) on the seat's keyboard."""
        self.keyboard.stdin.write(f"key {name}\n")
        self.keyboard.stdin.flush()
        check(self.keyboard.stdout.readline().strip() == "ok", f"the key {name} was not pressed")

    def _sockets(self):
        if self.sway.poll() is not None:
            self.log.flush()
            with open(self.log.name) as f:
                raise Failure("sway ended at once:\n" + f.read()[-2000:])
        names = os.listdir(self.dir)
        wl = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
        ipc = [n for n in names if n.startswith("sway-ipc.")]
        if wl and ipc:
            return wl[0], os.path.join(self.dir, ipc[0])
        return None

    def swaymsg(self, *args):
        out = subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True,
                             timeout=10)
        return out.stdout

    def outputs(self):
        try:
            return json.loads(self.swaymsg("-t", "get_outputs", "--raw") or "[]")
        except json.JSONDecodeError:
            return []

    def kill(self):
        """Kills sway itself at once (under runuser, the child it waits for)."""
        pid = self.sway.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                pid = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass  # sway runs as ourselves
        os.kill(pid, signal.SIGKILL)

    def close(self):
        if self.keyboard.poll() is None:
            self.keyboard.stdin.close()
            try:
                self.keyboard.wait(5)
            except subprocess.TimeoutExpired:
                self.keyboard.kill()
        self.sway.terminate()
        reap(self.sway)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class NestedCompositor:
    """A sway whose outputs are windows of a headless sway (wlroots' Wayland
    backend): a new output is a new window there, and closing that window
    unplugs the output, its wl_output global withdrawn, which a headless
    output of sway 1.7 cannot be (it can be neither unplugged nor
    disabled). The keyboard is the outer sway's; the inner one has it
    through the focused output's window. Screenshots, outputs and clients
    are the inner sway's."""

    def __init__(self, keyboard_tool, outputs=1):
        self.outer = Compositor(keyboard_tool)
        self.dir = os.path.join(self.outer.dir, "inner")
        os.mkdir(self.dir, 0o700)
        user = sway_user()
        if user:
            entry = pwd.getpwnam(user)
            os.chown(self.dir, entry.pw_uid, entry.pw_gid)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    f"output * bg {os.path.join(self.outer.dir, 'stripes.ppm')} stretch\n"
                    "default_border none\n")
        os.chmod(config, 0o644)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": self.dir,
               "WAYLAND_DISPLAY": os.path.join(self.outer.dir, self.outer.socket[0]),
               "WLR_BACKENDS": "wayland", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1", "HOME": self.dir}
        cmd = ["sway", "-c", config]
        if user:
            cmd = ["runuser", "-u", user, "--", "env", *(f"{k}={v}" for k, v in env.items()),
                   *cmd]
        self.log = open(os.path.join(self.outer.dir, "inner-sway.log"), "w")
        self.sway = subprocess.Popen(cmd, env=env, cwd=self.dir, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.socket = wait_until("the inner sway's sockets", self._sockets, 10)
        self.env = dict(self.outer.env)
        self.env.update({"XDG_RUNTIME_DIR": self.dir, "WAYLAND_DISPLAY": self.socket[0],
                         "SWAYSOCK": self.socket[1],
                         "XDG_CONFIG_HOME": os.path.join(self.dir, "config-home")})
        wait_until("the inner sway's outputs", lambda: len(self.outputs()) >= 1, 10)
        for n in range(1, outputs):
            self.swaymsg("create_output")
            wait_until("a new output", lambda: len(self.outputs()) > n, 10)
        wait_until("the inner sway's keyboard", self._seat_has_keyboard, 10)

    _sockets = Compositor._sockets
    _seat_has_keyboard = Compositor._seat_has_keyboard
    swaymsg = Compositor.swaymsg
    outputs = Compositor.outputs

    def key(self, name):
        self.outer.key(name)

    def unplug(self, name):
        """Closes the output's window: the inner sway loses the output."""
        self.outer.swaymsg(f'[title="wlroots - {name}"] kill')

    def close(self):
        # Both at once: each takes a while to end.
        self.sway.terminate()
        self.outer.close()
        reap(self.sway)
        self.log.close()


class TestCompositor:
    """The tests' own small compositor (tests/idle_e2e/idle_compositor.cpp)
    with outputs of given scales: it tells every buffer the saver commits
    as a line (its size, buffer scale, viewport, and how much of it is
    2x2 blocks of one colour). Its seat has a keyboard; key() types X."""

    def __init__(self, exe, *args):
        import threading
        self.dir = tempfile.mkdtemp(prefix="rp-scales-")
        os.chmod(self.dir, 0o700)
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update({"XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
                         "XDG_CONFIG_HOME": os.path.join(self.dir, "config-home"),
                         "ALSOFT_DRIVERS": "null"})
        self.proc = subprocess.Popen([exe, *args], env=self.env, stdout=subprocess.PIPE, text=True)
        self.env["WAYLAND_DISPLAY"] = self.proc.stdout.readline().strip()
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.split())

    def commits(self, role):
        """The commits of that role so far: (output, fields) pairs."""
        out = []
        for words in list(self.lines):
            if len(words) >= 3 and words[0] == "commit" and words[1] == role:
                out.append((words[2], dict(w.split("=", 1) for w in words[3:])))
        return out

    def key(self):
        self.proc.send_signal(signal.SIGUSR1)

    def close(self):
        self.proc.terminate()
        reap(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Case:
    def __init__(self, args, name):
        self.exe = args.exe
        self.test_compositor = args.test_compositor
        self.pointer_tool = args.pointer
        self.keyboard_tool = args.keyboard
        self.core_test = args.core_test
        self.out = args.out
        self.name = name
        self.comp = None
        self.procs = []

    def compositor(self, outputs=1):
        self.comp = Compositor(self.keyboard_tool, outputs)
        return self.comp

    def nested_compositor(self, outputs=1):
        self.comp = NestedCompositor(self.keyboard_tool, outputs)
        return self.comp

    def start(self, *args):
        p = subprocess.Popen([self.exe, *args], env=self.comp.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.procs.append(p)
        return p

    def run(self, *args, limit=10):
        return subprocess.run([self.exe, *args], env=self.comp.env, capture_output=True,
                              text=True, timeout=limit)

    def shot(self, tag, output=None):
        cmd = ["grim", "-t", "ppm"] + (["-o", output] if output else []) + ["-"]
        ppm = subprocess.run(cmd, env=self.comp.env, capture_output=True, timeout=10).stdout
        if self.out:
            os.makedirs(self.out, exist_ok=True)
            with open(os.path.join(self.out, f"{self.name}-{tag}.ppm"), "wb") as f:
                f.write(ppm)
        return Picture(ppm)

    def key(self, name):
        self.comp.key(name)

    def pointer(self, *steps):
        """Moves (to sway's layout coordinates) and clicks."""
        rects = [o["rect"] for o in self.comp.outputs() if o.get("active", True)]
        left = min(r["x"] for r in rects)
        top = min(r["y"] for r in rects)
        width = max(r["x"] + r["width"] for r in rects) - left
        height = max(r["y"] + r["height"] for r in rects) - top
        # The virtual pointer's absolute positions run over the layout's
        # box, which starts where its leftmost and topmost outputs do.
        args = list(map(str, steps))
        for i, step in enumerate(steps):
            if step == "move":
                args[i + 1], args[i + 2] = str(steps[i + 1] - left), str(steps[i + 2] - top)
        subprocess.run([self.pointer_tool, str(width), str(height), *args],
                       env=self.comp.env, check=True, timeout=10)

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.comp:
            self.comp.close()


# ---------------------------------------------------------------- helpers
class Picture:
    """A screenshot in grim's binary PPM: width, height and RGB bytes."""

    def __init__(self, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        check(fields[0] == b"P6", "grim did not write a PPM picture")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.rgb = ppm[pos + 1:pos + 1 + self.width * self.height * 3]
        check(len(self.rgb) == self.width * self.height * 3, "a short screenshot")

    def mean(self):
        n = self.width * self.height
        return [sum(self.rgb[i::3]) / n for i in range(3)]

    def colours(self):
        """How many distinct colours a sample of its pixels has."""
        step = 3 * 97
        return len({self.rgb[i:i + 3] for i in range(0, len(self.rgb) - 3, step)})


def stripes():
    """The desktop: upright stripes of two colours, 40 pixels wide."""
    row = b"".join((STRIPE_A if (x // 40) % 2 == 0 else STRIPE_B) for x in range(W))
    return f"P6 {W} {H} 255\n".encode() + row * H


STRIPE_A, STRIPE_B = bytes((0xd0, 0x30, 0x30)), bytes((0x30, 0xd0, 0x30))
STRIPES = stripes()


def striped_share(img):
    """The share of pixels that have one of the desktop's two colours."""
    px = [img.rgb[i:i + 3] for i in range(0, len(img.rgb), 3 * 31)]
    return sum(p in (STRIPE_A, STRIPE_B) for p in px) / len(px)


def covered(img):
    """True when the picture is the saver's pond, not the desktop."""
    return striped_share(img) < 0.05 and img.colours() > 20


def differs(a, b):
    return a.rgb != b.rgb


def running_saver(c, *args):
    """Starts a full-screen run and waits until it covers the output."""
    p = c.start("/s", *args)

    def up():
        if p.poll() is not None:
            raise Failure(f"the saver ended before it covered the output: exit {p.returncode}, "
                          f"stderr {p.stderr.read()!r}")
        return covered(c.shot("up"))

    wait_until("the saver to cover the output", up)
    return p


def next_frame(c, before, tag):
    return wait_until("a new frame", lambda: (lambda s: s if differs(s, before) else None)(
        c.shot(tag)))


def ends_with_zero(p, what, limit=QUICK):
    try:
        p.wait(limit)
    except subprocess.TimeoutExpired:
        raise Failure(f"{what} did not end the run within {limit} s")
    err = p.stderr.read()
    check(p.returncode == 0, f"{what}: exit code {p.returncode}, stderr: {err}")
    return err


def keeps_running(c, p, what):
    """Input was handled (frames came after it) and the run goes on."""
    a = c.shot("after")
    next_frame(c, a, "later")
    check(p.poll() is None, f"{what} ended the run")


# ---------------------------------------------------------------- cases
def case_covers_and_moves(c):
    c.compositor()
    p = running_saver(c)
    first = c.shot("first")
    second = next_frame(c, first, "second")
    check(covered(second), "the output is not covered")
    p.send_signal(signal.SIGTERM)
    err = ends_with_zero(p, "SIGTERM")
    check(err == "", f"a normal run wrote to stderr: {err!r}")


def case_key_ends(c):
    c.compositor()
    p = running_saver(c)
    c.key("x")
    ends_with_zero(p, "a key")


def case_buttons_end(c):
    c.compositor()
    for button in ("left", "right", "middle"):
        c.pointer("move", 320, 240)
        p = running_saver(c)
        c.pointer("click", button)
        ends_with_zero(p, f"the {button} button")


def five_then_six_pixels(c, enter, first, kept, ended):
    """The saver starts with the pointer at `enter`; the pointer's first
    motion goes to `first`, then 5 pixels from it (the saver keeps running),
    then 6 (the run ends)."""
    x, y = first
    c.pointer("move", *enter)
    p = running_saver(c)
    c.pointer("move", x, y, "wait", 100, "move", x + 5, y, "wait", 100, "move", x + 5, y - 5)
    keeps_running(c, p, kept)
    c.pointer("move", x + 6, y - 5)
    ends_with_zero(p, ended)


def case_small_move_keeps_large_move_ends(c):
    c.compositor()
    # Moves count from the first motion on the saver (here 321, 240).
    five_then_six_pixels(c, (320, 240), (321, 240), "a move of 5 pixels", "a move of 6 pixels")


def two_outputs(comp):
    """The names of the compositor's two outputs, in order of name."""
    names = sorted(o["name"] for o in comp.outputs())
    check(len(names) == 2, f"two outputs expected, sway has {names}")
    return names


def case_two_outputs(c):
    names = two_outputs(c.compositor(outputs=2))
    p = running_saver(c)
    for name in names:
        wait_until(f"{name} to be covered", lambda: covered(c.shot(name, output=name)))
    # One pond across both: the seam between them is not a copy.
    left, right = (c.shot(n, output=n) for n in names)
    check(differs(left, right), "both outputs show the same picture")
    c.key("x")
    ends_with_zero(p, "a key")


def two_pictures(c):
    """A folder of two gradients, a blue one first and a red one: each
    output's mean colour says which it shows."""
    folder = os.path.join(c.comp.dir, "pictures")
    os.makedirs(folder, exist_ok=True)
    for name, colours in (("a.png", "#1030c0-#3060f0"), ("b.png", "#c03010-#f06030")):
        subprocess.run(["convert", "-size", "320x240", f"gradient:{colours}",
                        os.path.join(folder, name)], check=True, timeout=20)
    return folder


def bluish(img):
    r, _, b = img.mean()
    return b > r + 40


def reddish(img):
    r, _, b = img.mean()
    return r > b + 40


def case_monitors_each_two_outputs(c):
    """--monitors each: a pond on each output, the first announced taking
    the first picture, the other the next."""
    names = two_outputs(c.compositor(outputs=2))
    p = running_saver(c, "--pictures", two_pictures(c), "--interval", "30", "--monitors", "each")
    first, second = names
    # At one moment (no picture changes for 30 s): one pond across both
    # would show one picture on both.
    wait_until(f"{first} to show the first picture and {second} the second",
               lambda: bluish(c.shot(first, output=first))
               and reddish(c.shot(second, output=second)))
    for name in names:
        shot = c.shot(f"{name}-pond", output=name)
        check(covered(shot), f"{name} shows no pond")
        next_frame(c, shot, f"{name}-next")
    c.key("x")
    ends_with_zero(p, "a key")


def case_monitors_main_two_outputs(c):
    """--monitors main: the pond on the first output sway announced, the
    other black."""
    names = two_outputs(c.compositor(outputs=2))
    p = running_saver(c, "--pictures", two_pictures(c), "--interval", "30", "--monitors", "main")
    first, second = names
    wait_until(f"{first} to show the first picture", lambda: bluish(c.shot(first, output=first)))
    pond = c.shot(f"{first}-pond", output=first)
    next_frame(c, pond, f"{first}-next")
    black = c.shot(f"{second}-black", output=second)
    check(max(black.mean()) < 2 and black.colours() == 1, f"{second} is not black: {black.mean()}")
    c.key("x")
    ends_with_zero(p, "a key")


def case_fullscreen_windows_without_layer_shell(c):
    """GNOME's way: a full-screen window on every output."""
    comp = c.compositor(outputs=2)
    comp.env["RAINPOND_WAYLAND_NO_LAYER_SHELL"] = "1"
    names = two_outputs(comp)
    p = running_saver(c)
    for name in names:
        wait_until(f"{name} to be covered", lambda: covered(c.shot(name, output=name)))
    c.key("x")
    ends_with_zero(p, "a key")


def plugged_in(c):
    """A second headless output comes during the run (sway puts it right of
    the first); its name."""
    before = {o["name"] for o in c.comp.outputs()}
    c.comp.swaymsg("create_output")
    new = wait_until("a new output", lambda: {o["name"] for o in c.comp.outputs()} - before, 10)
    return new.pop()


def unplugged(c, name):
    c.comp.unplug(name)
    wait_until(f"{name} to go", lambda: name not in {o["name"] for o in c.comp.outputs()}, 10)


def covered_on(c, name, tag):
    wait_until(f"{name} to be covered", lambda: covered_whole(c.shot(tag, output=name)))
    # The pond there moves: a picture drawn once and left is not covering.
    before = c.shot(f"{tag}-a", output=name)
    wait_until(f"a new frame on {name}", lambda: (
        lambda s: differs(s, before) and covered_whole(s))(c.shot(f"{tag}-b", output=name)))


def case_output_plugged_in_is_covered(c):
    """An output that comes during a full-screen run is covered by the
    pond like the others, on the overlay layer and as a full-screen
    window (GNOME's way), and a key still ends the run."""
    comp = c.compositor()
    for way, env in (("overlay", {}), ("full-screen window", {"RAINPOND_WAYLAND_NO_LAYER_SHELL": "1"})):
        comp.env.update(env)
        p = running_saver(c)
        name = plugged_in(c)
        for output in comp.outputs():
            covered_on(c, output["name"], f"{way}-{output['name']}")
        check(p.poll() is None, f"{way}: the run ended when {name} came")
        c.key("x")
        ends_with_zero(p, f"{way}: a key after {name} came")


def case_output_plugged_in_gets_its_own_pond(c):
    """--monitors each: an output that comes gets a pond of its own, with
    the order's next picture (one pond across both would show the first
    picture on both)."""
    comp = c.compositor()
    first = comp.outputs()[0]["name"]
    p = running_saver(c, "--pictures", two_pictures(c), "--interval", "30", "--monitors", "each")
    wait_until(f"{first} to show the first picture", lambda: bluish(c.shot(first, output=first)))
    name = plugged_in(c)
    wait_until(f"{name} to show the second picture, {first} still the first",
               lambda: (lambda s: covered(s) and reddish(s))(c.shot(name, output=name))
               and bluish(c.shot(first, output=first)))
    covered_on(c, name, "plugged")
    c.key("x")
    ends_with_zero(p, f"a key after {name} came")


def case_output_unplugged_run_goes_on(c):
    """Outputs unplugged during the run take their surfaces with them: the
    run goes on over the rest, whichever went (the right one, then the
    left, the first announced), and the rest are covered at the sizes they
    are then given (the outer sway tiles their windows). On the overlay
    layer, and as full-screen windows (one whose output went is closed, or
    the compositor would move it over the pond with its last picture)."""
    for way, env in (("overlay", {}), ("full-screen window", {"RAINPOND_WAYLAND_NO_LAYER_SHELL": "1"})):
        comp = c.nested_compositor(outputs=2)
        comp.env.update(env)
        left, right = two_outputs(comp)
        p = running_saver(c)
        for name in (left, right):
            covered_on(c, name, f"{way}-{name}-before")
        unplugged(c, right)
        covered_on(c, left, f"{way}-{left}-alone")
        plugged = plugged_in(c)
        for name in (left, plugged):
            covered_on(c, name, f"{way}-{name}-plugged")
        unplugged(c, left)
        covered_on(c, plugged, f"{way}-{plugged}-alone")
        check(p.poll() is None, f"{way}: the run ended when outputs went")
        if env:
            # sway moves the gone output's workspace to the one left and
            # focuses the workspace there, not our window on it: keys go
            # nowhere until the pointer or a new window takes the focus.
            p.send_signal(signal.SIGTERM)
            ends_with_zero(p, f"{way}: SIGTERM after outputs went")
        else:
            c.key("x")
            ends_with_zero(p, f"{way}: a key after outputs went")
        comp.close()
        c.comp = None


def case_output_unplugged_during_desktop_copy(c):
    """An output unplugged while the start copies the desktop (taken with
    pictures too, for one that cannot be decoded): sway answers the copy of
    an output when it next draws it, and the inner sway's first output, its
    window put out of sight on the outer sway, draws nothing until it is
    unplugged. The run starts on the output left and a key ends it."""
    import threading
    comp = c.nested_compositor(outputs=2)
    first, second = two_outputs(comp)
    comp.outer.swaymsg(f'[title="wlroots - {first}"] move to workspace hidden')
    # Each then alone on a workspace of the outer sway, as wide as it.
    wait_until(f"{first} out of sight", lambda: all(
        o["rect"]["width"] == W for o in comp.outputs()), 10)
    # The protocol's log says when the copy of an output is asked for.
    env = dict(comp.env, WAYLAND_DEBUG="client")
    p = subprocess.Popen([c.exe, "/s", "--pictures", two_pictures(c), "--interval", "30"],
                         env=env, stderr=subprocess.PIPE, text=True)
    c.procs.append(p)
    log = []
    threading.Thread(target=lambda: log.extend(p.stderr), daemon=True).start()
    wait_until("the copy of an output to be asked for",
               lambda: any("capture_output" in line for line in list(log)))
    unplugged(c, first)
    wait_until(f"{second} to be covered", lambda: p.poll() is not None or covered_whole(
        c.shot(f"{second}-left", output=second)))
    check(p.poll() is None, f"the run ended when {first} went: exit {p.returncode}")
    covered_on(c, second, f"{second}-left")
    c.key("x")
    try:
        p.wait(QUICK)
    except subprocess.TimeoutExpired:
        raise Failure(f"a key did not end the run within {QUICK} s")
    check(p.returncode == 0, f"a key: exit code {p.returncode}")


def case_outputs_moved_pointer_measured_alike(c):
    """Outputs that change places during the run (the left one moves right
    of the other) are covered where they now are, and the pointer, first
    moved on the one that did not move, is measured as before: 4 pixels
    further keeps the run, 6 end it."""
    comp = c.compositor(outputs=2)
    left, right = two_outputs(comp)
    c.pointer("move", W + 60, 240)
    p = running_saver(c)
    c.pointer("move", W + 61, 240)
    comp.swaymsg(f"output {left} pos {2 * W} 0")
    wait_until(f"{left} to move", lambda: next(
        o["rect"]["x"] for o in comp.outputs() if o["name"] == left) == 2 * W, 10)
    for name in (right, left):
        covered_on(c, name, f"{name}-moved")
    c.pointer("move", W + 65, 240)
    keeps_running(c, p, "a move of 4 pixels after the outputs moved")
    c.pointer("move", W + 67, 240)
    ends_with_zero(p, "a move of 6 pixels after the outputs moved")


def tiles(img, n=4):
    """The picture cut into n x n tiles, each a Picture of its own."""
    w, h = img.width // n, img.height // n
    for ty in range(n):
        for tx in range(n):
            rows = [img.rgb[((ty * h + y) * img.width + tx * w) * 3:
                            ((ty * h + y) * img.width + tx * w + w) * 3] for y in range(h)]
            yield Picture(f"P6 {w} {h} 255\n".encode() + b"".join(rows))


def covered_whole(img):
    """Every part of the output shows the pond: no band of the desktop, or
    of sway's plain background, beside a picture of an older size."""
    return all(covered(tile) for tile in tiles(img))


def case_output_mode_and_scale_change(c):
    """The output's mode, then its scale, changes during the run: the pond
    covers it whole at its new size in the screen's pixels (at scale 2 not
    the old picture enlarged, which is all 2x2 blocks of one colour)."""
    comp = c.compositor()
    name = comp.outputs()[0]["name"]
    p = running_saver(c, "--texture", "pixel")
    steps = [
        # what sway is told, the screen's size after it, its logical size
        (f"output {name} mode 1024x768", (1024, 768), (1024, 768)),
        (f"output {name} scale 2", (1024, 768), (512, 384)),
        (f"output {name} mode {W}x{H}", (W, H), (W // 2, H // 2)),
        (f"output {name} pos 100 50 scale 1", (W, H), (W, H)),
    ]
    for command, pixels, logical in steps:
        comp.swaymsg(command)
        wait_until(f"sway to apply {command!r}", lambda: (lambda r: (r["width"], r["height"]))(
            comp.outputs()[0]["rect"]) == logical, 10)

        def whole():
            img = c.shot(command.replace(" ", "-"), output=name)
            return img if (img.width, img.height) == pixels and covered_whole(img) else None

        img = wait_until(f"the pond to cover {name} after {command!r}", whole)
        img = wait_until(f"a new frame after {command!r}", lambda: (
            lambda s: s if differs(s, img) and covered_whole(s) else None)(c.shot("next", output=name)))
        share = uniform_blocks(img)
        check(share < 0.3, f"after {command!r} {share:.0%} of the 2x2 blocks are of one colour: "
              "an old picture enlarged")
        check(p.poll() is None, f"the run ended after {command!r}")
    c.key("x")
    ends_with_zero(p, "a key after the changes")


def case_window_opens_and_closes(c):
    c.compositor()
    p = c.start("--window")

    def tree_has_window():
        tree = json.loads(c.comp.swaymsg("-t", "get_tree", "--raw") or "{}")
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("app_id") == "rainpond":
                return node
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    node = wait_until("the window", tree_has_window)
    check(node.get("name") == "Rainpond", f"window title {node.get('name')!r}")
    # Other keys and the pointer do not close it; Escape does.
    c.key("x")
    c.pointer("move", 100, 100, "move", 300, 300, "click", "left")
    keeps_running(c, p, "a key other than Escape or q in the window")
    c.key("Escape")
    ends_with_zero(p, "Escape")
    # The compositor's close (its close button, a kill binding) too.
    p = c.start("--window")
    wait_until("the window", tree_has_window)
    c.comp.swaymsg("[app_id=rainpond] kill")
    ends_with_zero(p, "the compositor's close")


def case_desktop_background(c):
    c.compositor()
    # sway draws its wallpaper through swaybg a little after it starts: a
    # copy taken before would be of its grey.
    def wallpaper():
        shot = c.shot("desktop")
        return shot if striped_share(shot) > 0.9 else None

    desktop = wait_until("the wallpaper", wallpaper)
    p = c.start("/s", "--background", "desktop")
    # Waves bend the stripes: frames differ from the desktop, and from each
    # other, while what they show is still the desktop's stripes.
    img = next_frame(c, desktop, "rippled")
    img = next_frame(c, img, "rippled2")
    check(p.poll() is None, "the saver ended")
    share = striped_share(img)
    check(share > 0.5, f"the background is not the desktop: {share:.0%} striped")
    p.send_signal(signal.SIGTERM)
    ends_with_zero(p, "SIGTERM")


def case_refusals(c):
    c.compositor()
    table = [
        # args, exit code, what stderr says
        (["/p", "1234"], 1, "not possible on Wayland"),
        (["--backend", "wayland", "--root"], 1, "needs X11"),
        (["--backend", "x11", "/s"], 1, "DISPLAY is not set"),
    ]
    for args, code, says in table:
        out = c.run(*args)
        check(out.returncode == code and says in out.stderr,
              f"{args}: exit {out.returncode}, stderr {out.stderr!r}")
    env = dict(c.comp.env)
    env["WAYLAND_DISPLAY"] = "no-such-compositor"
    out = subprocess.run([c.exe, "--backend", "wayland", "/s"], env=env, capture_output=True,
                         text=True, timeout=10)
    check(out.returncode == 1 and "no-such-compositor" in out.stderr,
          f"a missing compositor: exit {out.returncode}, stderr {out.stderr!r}")


def case_session_bus_that_hangs(c):
    """A full-screen start asks the session bus for GNOME Shell's overview:
    a bus that takes the connection and never answers (a dbus-daemon
    stopped) holds it only a short while. The run then goes as always,
    says nothing, and a key ends it."""
    c.compositor()
    address = "unix:path=" + os.path.join(c.comp.dir, "stopped-bus")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address",
                            f"--address={address}"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    c.procs.append(bus)
    check(bus.stdout.readline().startswith(address), "the session bus did not start")
    bus.send_signal(signal.SIGSTOP)
    c.comp.env["DBUS_SESSION_BUS_ADDRESS"] = address
    p = running_saver(c)
    c.key("x")
    err = ends_with_zero(p, "a key")
    check(err == "", f"the run wrote to stderr: {err!r}")


def case_second_instance(c):
    c.compositor()
    p = running_saver(c)
    out = c.run("/s")
    check(out.returncode == 0, f"a second saver: exit {out.returncode}")
    check(p.poll() is None, "the first saver ended")
    p.send_signal(signal.SIGINT)
    ends_with_zero(p, "SIGINT")
    # Last, as it ends the compositor: a saver whose compositor goes away
    # ends with an error, as one whose X server goes does.
    p = running_saver(c)
    c.comp.kill()
    try:
        p.wait(QUICK)
    except subprocess.TimeoutExpired:
        raise Failure(f"the saver outlived its compositor by {QUICK} s")
    err = p.stderr.read()
    check(p.returncode == 1 and "rainpond: the Wayland compositor closed the connection" in err,
          f"compositor gone: exit {p.returncode}, stderr {err!r}")


def scaled(c, scale):
    """Sets every output of the case's sway to an integer scale."""
    c.comp.swaymsg(f"output * scale {scale}")
    wait_until(f"the outputs at scale {scale}",
               lambda: all(o.get("scale") == scale for o in c.comp.outputs()), 10)


def uniform_blocks(img):
    """The share of aligned 2x2 blocks that are of one colour: 1.0 for a
    picture drawn at half the resolution and enlarged."""
    w, rgb = img.width, img.rgb
    same = total = 0
    for y in range(0, img.height - 1, 2 * 7):
        for x in range(0, w - 1, 2 * 5):
            i, j = (y * w + x) * 3, ((y + 1) * w + x) * 3
            a = rgb[i:i + 3]
            same += a == rgb[i + 3:i + 6] == rgb[j:j + 3] == rgb[j + 3:j + 6]
            total += 1
    return same / total


def case_scale_two_device_pixels(c):
    """An output at scale 2: one pond cell to a pixel of the screen."""
    c.compositor()
    scaled(c, 2)
    p = running_saver(c, "--texture", "pixel")
    # sway keeps the mode and halves the layout: 640x480 pixels, 320x240
    # logical ones.
    rect = c.comp.outputs()[0]["rect"]
    check((rect["width"], rect["height"]) == (W // 2, H // 2), f"sway's layout is {rect}")
    img = next_frame(c, c.shot("first"), "scaled")
    share = uniform_blocks(img)
    check(share < 0.3, f"{share:.0%} of the 2x2 blocks are of one colour: drawn at scale 1")
    c.key("x")
    ends_with_zero(p, "a key")


def case_scale_two_pointer_counts_device_pixels(c):
    """At scale 2 a logical pixel is two of the screen's: a move of 3
    logical pixels is one of 6 and ends the run, one of 2 (4) does not."""
    c.compositor()
    scaled(c, 2)
    c.pointer("move", 160, 120)
    p = running_saver(c)
    c.pointer("move", 161, 120, "wait", 100, "move", 163, 120, "wait", 100, "move", 163, 122)
    keeps_running(c, p, "a move of 4 device pixels")
    c.pointer("move", 164, 122)
    ends_with_zero(p, "a move of 6 device pixels")


def case_scale_two_window(c):
    """A window on an output at scale 2 draws the output's pixels."""
    c.compositor()
    scaled(c, 2)
    p = c.start("--window", "--texture", "pixel")
    img = wait_until("the window's pond", lambda: (lambda s: s if covered(s) else None)(
        c.shot("window")))
    img = next_frame(c, img, "window2")
    share = uniform_blocks(img)
    check(share < 0.3, f"{share:.0%} of the window's 2x2 blocks are of one colour")
    c.key("Escape")
    ends_with_zero(p, "Escape")


def case_scale_two_desktop_background(c):
    """The desktop copy of an output at scale 2 is the whole desktop at its
    own resolution, not its top left quarter enlarged."""
    c.compositor()
    scaled(c, 2)

    def wallpaper():
        shot = c.shot("desktop")
        return shot if striped_share(shot) > 0.9 else None

    desktop = wait_until("the wallpaper", wallpaper)
    p = c.start("/s", "--background", "desktop", "--drops", "10", "--no-sailer")

    def pond():
        shot = c.shot("rippled")
        return shot if differs(shot, desktop) and striped_share(shot) > 0.3 else None

    img = wait_until("the pond on the desktop", pond)
    # Still water shows the desktop where it was: most pixels are the
    # desktop's own at the same place (a quarter enlarged matches half).
    step = 3 * 29
    same = sum(img.rgb[i:i + 3] == desktop.rgb[i:i + 3] for i in range(0, len(img.rgb), step))
    share = same / len(range(0, len(img.rgb), step))
    check(share > 0.8, f"only {share:.0%} of the pond is the desktop at its place")
    p.send_signal(signal.SIGTERM)
    ends_with_zero(p, "SIGTERM")


def case_pointer_counts_from_first_motion(c):
    """Where the pointer entered does not count; its first motion does
    (mutter tells an enter position some 20 pixels from the real one)."""
    c.compositor()
    five_then_six_pixels(c, (300, 220), (320, 240),
                         "a first motion 20 pixels from the enter position, then 5",
                         "a move of 6 pixels from the first motion")


def size(text):
    w, h = text.split("x")
    return int(w), int(h)


def seen_commit(comp, role, pred, what):
    """Waits for a commit of that role whose fields satisfy pred."""
    return wait_until(what, lambda: next((f for o, f in comp.commits(role) if pred(o, f)), None))


def case_fractional_scale(c):
    """Fractional scales (the tests' compositor at 1.5, telling a surface
    1 until it is shown, as KWin does): the full-screen pond has the
    output's 960x720 pixels in a viewport over its 640x480; a window
    follows the scale it is told."""
    comp = c.comp = TestCompositor(c.test_compositor, "--output", "640x480@1.5", "--fractional")
    p = c.start("/s", "--texture", "pixel")
    f = seen_commit(comp, "fullscreen", lambda o, f: float(f["blocks"]) < 0.3,
                    "a full-screen frame with rain on it")
    check((f["buffer"], f["viewport"], f["scale"]) == ("960x720", "640x480", "1"),
          f"full screen at 1.5: {f}")
    check(all(f["buffer"] == "960x720" for o, f in comp.commits("fullscreen")),
          f"a full-screen buffer of another size: {comp.commits('fullscreen')}")
    comp.key()
    ends_with_zero(p, "a key")
    p = c.start("--window", "--texture", "pixel")

    def scaled_window(o, f):
        (bw, bh), (vw, vh) = size(f["buffer"]), size(f["viewport"])
        return vw > 0 and (bw, bh) == (round(vw * 1.5), round(vh * 1.5))

    f = seen_commit(comp, "window", scaled_window, "the window at 1.5")
    f = seen_commit(comp, "window", lambda o, f: scaled_window(o, f) and float(f["blocks"]) < 0.3,
                    "a window frame with rain on it at 1.5")
    p.send_signal(signal.SIGTERM)
    ends_with_zero(p, "SIGTERM")


def case_integer_scales_per_output(c):
    """Outputs at scales 1 and 2 side by side, without fractional scales:
    each full-screen surface at its own output's scale; a window lying on
    both takes the larger."""
    comp = c.comp = TestCompositor(c.test_compositor, "--output", "640x480@1", "--output",
                                   "640x480@2")
    p = c.start("/s", "--texture", "pixel")
    seen_commit(comp, "fullscreen", lambda o, f: o == "0" and f["buffer"] == "640x480",
                "output 0's frame")
    f = seen_commit(comp, "fullscreen", lambda o, f: o == "1" and float(f["blocks"]) < 0.3,
                    "a frame with rain on it on output 1")
    check((f["buffer"], f["scale"]) == ("1280x960", "2"), f"output 1 at scale 2: {f}")
    check(all((f["buffer"], f["scale"]) == ("640x480", "1") for o, f in comp.commits("fullscreen")
              if o == "0"), f"output 0 not at scale 1: {comp.commits('fullscreen')}")
    comp.key()
    ends_with_zero(p, "a key")
    p = c.start("--window", "--texture", "pixel")
    f = seen_commit(comp, "window", lambda o, f: f["scale"] == "2" and float(f["blocks"]) < 0.3,
                    "the window at scale 2 with rain on it")
    w, h = size(f["buffer"])
    check(w % 2 == 0 and h % 2 == 0, f"a buffer of {w}x{h} at scale 2")
    p.send_signal(signal.SIGTERM)
    ends_with_zero(p, "SIGTERM")


def case_window_core_rules(c):
    c.compositor()
    out = subprocess.run([c.core_test], env=c.comp.env, capture_output=True, text=True,
                         timeout=50)
    check(out.returncode == 0, f"the core's tests failed:\n{out.stdout[-3000:]}{out.stderr[-1000:]}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe")
    ap.add_argument("--pointer")
    ap.add_argument("--keyboard")
    ap.add_argument("--core-test")
    ap.add_argument("--test-compositor")
    ap.add_argument("--out")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    cases = {n[5:]: f for n, f in globals().items() if n.startswith("case_")}
    if args.list:
        print("\n".join(cases))
        return 0
    if args.case not in cases:
        ap.error(f"unknown case {args.case!r}")
    c = Case(args, args.case)
    try:
        cases[args.case](c)
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    finally:
        c.close()
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
