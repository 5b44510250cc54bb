#!/usr/bin/env python3
"""End-to-end checks of rainpond on an X server.

Each case starts the real program on a display (RAINPOND_X11_DISPLAY, or
an Xvfb of its own when that is not set), drives it with xdotool and looks
at the screen through x11_probe. Waiting is always for something to happen
(a window, a new frame, an exit), with a deadline; a case that needs to
know input was *not* acted on waits until the saver has drawn new frames
after that input, which it only does once the input has been handled.

Usage: run_e2e.py --exe RAINPOND --probe X11_PROBE [--out DIR] CASE
       run_e2e.py --list
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

W, H = 640, 480
DEADLINE = 20.0  # seconds for anything to happen
QUICK = 2.0  # seconds for a start that makes no window to end


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Display:
    """The X display the case runs on; an Xvfb of its own when none is given,
    or when the case needs a screen of another size than W x H."""

    def __init__(self, size=None):
        self.server = None
        given = os.environ.get("RAINPOND_X11_DISPLAY")
        if given and not size:
            self.name = given
            return
        w_px, h_px = size or (W, H)
        r, w = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{w_px}x{h_px}x24", "-nolisten",
             "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.name = ":" + number

    def close(self):
        if self.server:
            self.server.terminate()
            self.server.wait(timeout=10)


class Case:
    def __init__(self, args, display):
        self.exe = args.exe
        self.probe_exe = args.probe
        self.out = args.out
        self.tmp = tempfile.mkdtemp(prefix="rainpond-e2e-")
        self.env = dict(os.environ)
        # X11's cases, also when they are run from a Wayland session.
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.update({
            "DISPLAY": display.name,
            # The program's settings live here, never in the user's own.
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "HOME": self.tmp,
            "ALSOFT_DRIVERS": "null",
        })
        self.env.pop("XSCREENSAVER_WINDOW", None)
        self.procs = []
        self.keepers = []
        # One connection for all looking at the screen.
        self.prober = subprocess.Popen([self.probe_exe, "serve"], env=self.env, text=True,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.xdotool("mousemove", str(W // 2), str(H // 2))

    # ------------------------------------------------------------ tools
    def xdotool(self, *args):
        # A busy server may turn a new connection away; xdotool then says it
        # cannot open the display and has done nothing.
        for _ in range(50):
            r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                               timeout=DEADLINE)
            if r.returncode == 0:
                return
            if "open display" not in r.stderr:
                break
            time.sleep(0.02)
        raise Failure(f"xdotool {' '.join(args)}: {r.stderr.strip()}")

    def probe(self, *args, ok=(0,)):
        self.prober.stdin.write("\t".join(args) + "\n")
        self.prober.stdin.flush()
        out = []
        while True:
            line = self.prober.stdout.readline()
            check(line, "x11_probe ended")
            if line.startswith("rc "):
                rc = int(line[3:])
                break
            out.append(line)
        check(rc in ok, f"x11_probe {' '.join(args)}: exit code {rc}")
        return subprocess.CompletedProcess(args, rc, "".join(out), "")

    def grab(self, x=0, y=0, w=W, h=H):
        path = os.path.join(self.tmp, "grab.ppm")
        self.probe("grab", str(x), str(y), str(w), str(h), path)
        with open(path, "rb") as f:
            data = f.read()
        # "P6\n<w> <h>\n255\n"
        header_end = 0
        for _ in range(3):
            header_end = data.index(b"\n", header_end) + 1
        return data[header_end:]

    def save(self, name, x=0, y=0, w=W, h=H):
        if self.out:
            os.makedirs(self.out, exist_ok=True)
            self.probe("grab", str(x), str(y), str(w), str(h), os.path.join(self.out, name))

    def window(self, x, y, w, h, colour, colour2=None):
        """A window of another program, shown in one or two colours."""
        args = [self.probe_exe, "window", str(x), str(y), str(w), str(h), colour]
        if colour2:
            args.append(colour2)
        p = subprocess.Popen(args, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
        self.keepers.append(p)
        line = p.stdout.readline().strip()
        check(line.isdigit(), "the test window did not appear")
        return p, int(line)

    @staticmethod
    def destroy(keeper):
        keeper.stdin.write("destroy\n")
        keeper.stdin.flush()
        keeper.wait(timeout=DEADLINE)

    def settings(self, **values):
        """Writes the store's file as the program keeps it."""
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "rainpond")
        os.makedirs(folder, exist_ok=True)
        lines = ["REGEDIT4", "", "[HKEY_CURRENT_USER\\software\\Lagunet]"]
        for name, value in values.items():
            if isinstance(value, str):
                text = value.replace("\\", "\\\\").replace('"', '\\"')
                lines.append(f'"{name}"="{text}"')
            else:
                lines.append(f'"{name}"=dword:{value & 0xFFFFFFFF:08x}')
        with open(os.path.join(folder, "settings.reg"), "w") as f:
            f.write("\n".join(lines) + "\n")

    # ------------------------------------------------------------ the saver
    def start(self, *args, env=None, unset=()):
        e = dict(self.env)
        if env:
            e.update(env)
        for name in unset:
            e.pop(name, None)
        log = open(os.path.join(self.tmp, f"saver{len(self.procs)}.log"), "w+")
        p = subprocess.Popen([self.exe, *args], env=e, stdout=log, stderr=log)
        p.log = log
        self.procs.append(p)
        return p

    @staticmethod
    def output(p):
        p.log.flush()
        p.log.seek(0)
        return p.log.read()

    def wait_exit(self, p, what, code=0):
        try:
            rc = p.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure(f"{what}: the saver did not end")
        check(rc == code, f"{what}: exit code {rc}, expected {code}; output: {self.output(p)!r}")

    def alive(self, p, what):
        check(p.poll() is None, f"{what}: the saver ended (exit code {p.returncode}); "
                                f"output: {self.output(p)!r}")

    def wait_for(self, cond, what, p=None):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            value = cond()
            if value:
                return value
            if p is not None and p.poll() is not None:
                raise Failure(f"{what}: the saver ended early (exit code {p.returncode}); "
                              f"output: {self.output(p)!r}")
            time.sleep(0.02)
        raise Failure(f"{what}: nothing happened within {DEADLINE} s")

    def frames(self, p, n=2, region=(0, 0, W, H), what="new frames"):
        """Waits until the region has changed n times (the saver drew)."""
        last = self.grab(*region)
        for _ in range(n):
            def changed():
                nonlocal last
                now = self.grab(*region)
                if now != last:
                    last = now
                    return True
                return False
            self.wait_for(changed, what, p)
        return last

    def saver_window(self, p, cls="WindowsScreenSaverClass", title="Screen Saver"):
        def found():
            r = self.probe("find", cls, title, ok=(0, 1))
            if r.returncode != 0:
                return None
            fields = [int(v) for v in r.stdout.split()]
            return fields if fields[6] == 1 else None
        return self.wait_for(found, f"a viewable window \"{title}\"", p)

    def run_fullscreen(self):
        p = self.start("/s")
        self.saver_window(p)
        self.frames(p, 2)
        return p

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.log.close()
        self.prober.stdin.close()
        self.prober.wait(timeout=DEADLINE)
        for k in self.keepers:
            if k.poll() is None:
                k.kill()
                k.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def write_png(path, w, h, rgb):
    """A PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row = b"\0" + bytes(rgb) * w
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(row * h))
           + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def write_big_png(path, w, h):
    """A PNG whose decode takes a while: every row differs, so nothing is
    skipped, yet it compresses well and is made in about a second."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    base = bytes((i * 7) & 0xFF for i in range(w * 3 + 256))
    co = zlib.compressobj(1)
    parts = [co.compress(b"\0" + base[(y * 13) % 256:(y * 13) % 256 + w * 3]) for y in range(h)]
    parts.append(co.flush())
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", b"".join(parts))
                + chunk(b"IEND", b""))


def different(a, b):
    """Fraction of pixels that differ between two grabs of the same size."""
    check(len(a) == len(b), "grabs of different sizes")
    n = len(a) // 3
    if n == 0:
        return 0.0
    differ = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
    return differ / n


def region(full, x, y, w, h, width=None):
    """Part of a grab that is `width` (default W) pixels wide."""
    width = width or W
    rows = [full[((y + r) * width + x) * 3:((y + r) * width + x + w) * 3] for r in range(h)]
    return b"".join(rows)


def mean_colour(pixels):
    n = len(pixels) // 3
    return tuple(sum(pixels[c::3]) / n for c in range(3))


def share_of(pixels, colour):
    """Fraction of pixels exactly of the colour (r, g, b)."""
    want = bytes(colour)
    n = len(pixels) // 3
    return sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] == want) / n


# ---------------------------------------------------------------- the cases
def case_fullscreen(c):
    """/s covers the screen on top and the picture moves; a key ends it."""
    before = c.grab()
    p = c.start("/s")
    wid, x, y, w, h, override, _ = c.saver_window(p)
    check((x, y, w, h) == (0, 0, W, H), f"saver window at {x},{y} size {w}x{h}")
    check(override == 1, "the saver window is not override-redirect")
    c.frames(p, 2)
    one = c.grab()
    c.save("fullscreen-1.png")
    two = c.frames(p, 3)
    c.save("fullscreen-2.png")
    check(different(one, two) > 0.01, "the picture does not move")
    check(different(before, one) > 0.9, "the screen still shows what was there before")
    c.xdotool("key", "a")
    c.wait_exit(p, "key")
    check(c.probe("exists", str(wid), ok=(0, 1)).returncode == 1, "the saver window stayed")


def case_plain_images(c):
    """Without MIT-SHM the frames go out through XPutImage and still move."""
    p = c.start("/s", env={"RAINPOND_NO_SHM": "1"})
    c.saver_window(p)
    one = c.frames(p, 2)
    two = c.frames(p, 3)
    check(different(one, two) > 0.01, "the picture does not move")
    c.xdotool("key", "a")
    c.wait_exit(p, "key")


def case_command_line(c):
    """--help, unknown or malformed options, no display: clear words, exit codes."""
    def run(args, env=None):
        e = dict(c.env)
        e.update(env or {})
        e = {k: v for k, v in e.items() if v is not None}
        return subprocess.run([c.exe, *args], env=e, capture_output=True, text=True,
                              timeout=DEADLINE)

    r = run(["--help"])
    check(r.returncode == 0 and "Usage" in r.stdout and r.stderr == "",
          f"--help: {r.returncode} {r.stdout!r} {r.stderr!r}")
    for args, env, words in (
            (["--bogus"], None, ['unknown option "--bogus"', "Usage"]),
            (["--window-id"], None, ["needs a window id"]),
            (["--root"], {"XSCREENSAVER_WINDOW": "xyz"}, ["XSCREENSAVER_WINDOW", "xyz"]),
            (["/s"], {"DISPLAY": None}, ["DISPLAY"]),
            (["--probe-display"], {"DISPLAY": None}, ["DISPLAY"])):
        r = run(args, env)
        check(r.returncode == 1, f"{args}: exit code {r.returncode}")
        for w in words:
            check(w in r.stderr, f"{args}: {w!r} not said: {r.stderr!r}")
    r = run(["--probe-display"])
    check(r.returncode == 0, f"--probe-display with a display: {r.returncode} {r.stderr!r}")


def case_no_truecolor(c):
    """A display without a TrueColor visual of 24 or 32 bits is refused clearly."""
    r, w = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "320x240x8", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    try:
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "the 8-bit Xvfb did not start")
        env = dict(c.env, DISPLAY=":" + number)
        for args in (["/s"], ["--probe-display"]):
            res = subprocess.run([c.exe, *args], env=env, capture_output=True, text=True,
                                 timeout=DEADLINE)
            check(res.returncode == 1, f"{args}: exit code {res.returncode}")
            check("TrueColor" in res.stderr, f"{args}: not said why: {res.stderr!r}")
    finally:
        server.terminate()
        server.wait(timeout=DEADLINE)


def case_input_ends_run(c):
    """A key, each of the three buttons and a 6 px move end a run."""
    inputs = [
        ("key", ["key", "space"]),
        ("left button", ["click", "1"]),
        ("middle button", ["click", "2"]),
        ("right button", ["click", "3"]),
        ("6 px right", ["mousemove_relative", "--", "6", "0"]),
        ("6 px up", ["mousemove_relative", "--", "0", "-6"]),
    ]
    for what, args in inputs:
        c.xdotool("mousemove", str(W // 2), str(H // 2))
        p = c.run_fullscreen()
        c.xdotool(*args)
        c.wait_exit(p, what)


def case_input_keeps_run(c):
    """5 px moves, the wheel and further buttons do not end a run."""
    p = c.run_fullscreen()
    inputs = [
        ("5 px right and down", ["mousemove_relative", "--", "5", "5"]),
        ("5 px left and up of the start", ["mousemove_relative", "--", "-10", "-10"]),
        ("wheel up", ["click", "4"]),
        ("wheel down", ["click", "5"]),
        ("button 8", ["click", "8"]),
    ]
    for what, args in inputs:
        c.xdotool(*args)
        c.frames(p, 3, what=what)
        c.alive(p, what)
    c.xdotool("key", "Escape")
    c.wait_exit(p, "key after the rest")


def case_second_instance(c):
    """A second /s ends at once while the first runs."""
    first = c.run_fullscreen()
    second = c.start("/s")
    c.wait_exit(second, "second saver")
    c.frames(first, 2)
    c.alive(first, "first saver")
    c.xdotool("key", "a")
    c.wait_exit(first, "first saver")


def case_simultaneous_starts(c):
    """Two /s started at the same moment: never two savers; one ends at once with 0."""
    cls, title = "WindowsScreenSaverClass", "Screen Saver"

    def savers():
        return int(c.probe("count", cls, title).stdout)

    for attempt in range(1, 11):
        pair = [c.start("/s"), c.start("/s")]

        def one_ended():
            check(savers() <= 1, f"try {attempt}: two full-screen savers at once")
            return [p for p in pair if p.poll() is not None]
        ended = c.wait_for(one_ended, f"try {attempt}: one of two savers started together ends")
        check(len(ended) == 1, f"try {attempt}: both savers ended")
        c.wait_exit(ended[0], f"try {attempt}: the second saver")
        survivor = pair[1] if ended[0] is pair[0] else pair[0]
        c.saver_window(survivor)
        c.frames(survivor, 1)
        check(savers() == 1, f"try {attempt}: {savers()} full-screen savers")
        survivor.send_signal(signal.SIGTERM)
        c.wait_exit(survivor, f"try {attempt}: SIGTERM")


def case_sigterm(c):
    """SIGTERM ends a run through the normal path (exit code 0)."""
    p = c.run_fullscreen()
    p.send_signal(signal.SIGTERM)
    c.wait_exit(p, "SIGTERM")


def catches_sigterm(c, p):
    """Waits until the saver handles SIGTERM itself (Linux: /proc), then a
    little more, so that a signal finds it busy with its start."""
    def caught():
        with open(f"/proc/{p.pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (signal.SIGTERM - 1)) & 1
        return False
    c.wait_for(caught, "a SIGTERM handler", p)
    time.sleep(0.3)


def timed_exit(c, p, what, limit=2.0):
    start = time.monotonic()
    c.wait_exit(p, what)
    took = time.monotonic() - start
    check(took < limit, f"{what}: the saver took {took:.2f} s to end")


def case_sigterm_while_first_picture_decodes(c):
    """A first picture whose decode is slow: the window is there at once and
    black, and SIGTERM ends the process within 2 s without waiting for the
    decode (exit code 0)."""
    big = os.path.join(c.tmp, "big.png")
    write_big_png(big, 8000, 8000)
    c.settings(BackType=3, BackPic=f"{big};{big}", EffSailer=0, SndThunder=0, SndBird=0)
    p = c.start("/s")
    catches_sigterm(c, p)
    p.send_signal(signal.SIGTERM)
    timed_exit(c, p, "SIGTERM while the first picture decodes")
    # The run answers while the picture decodes: the window shows, black.
    p = c.start("/s")
    c.saver_window(p)
    check(share_of(c.grab(), (0, 0, 0)) > 0.9, "the window is not black while the picture decodes")
    c.xdotool("key", "a")
    timed_exit(c, p, "a key while the first picture decodes")


def case_sigterm_while_settings_block(c):
    """SIGTERM while the main thread is stuck before the effect exists (here
    in reading a settings file that is a FIFO nobody writes) ends the
    process within 2 s with exit code 0."""
    folder = os.path.join(c.env["XDG_CONFIG_HOME"], "rainpond")
    os.makedirs(folder, exist_ok=True)
    os.mkfifo(os.path.join(folder, "settings.reg"))
    p = c.start("/s")
    catches_sigterm(c, p)
    p.send_signal(signal.SIGTERM)
    timed_exit(c, p, "SIGTERM while the settings load")


def case_windowed_resize(c):
    """--window follows its window's size: after a resize the effect fills
    the whole new window."""
    p = c.start("--window")
    wid, x, y, w, h, _, _ = c.saver_window(p, "Rainpond", "Rainpond")
    c.frames(p, 2, (x, y, w, h))
    nw, nh = min(W - x, w + 120), min(H - y, h + 90)
    check(nw > w and nh > h, f"no room to grow the window ({x},{y} {w}x{h})")
    c.xdotool("windowsize", str(wid), str(nw), str(nh))
    c.wait_for(lambda: c.probe("find", "Rainpond", "Rainpond").stdout.split()[3:5] ==
               [str(nw), str(nh)], "the window's new size", p)
    # The part the window gained: the picture and its ripples reach it.
    gained = (x + w, y + h, nw - w, nh - h)
    c.frames(p, 2, gained, "frames in the part the window gained")
    c.save("windowed-resized.png")
    check(share_of(c.grab(*gained), (0, 0, 0)) < 0.5, "the part the window gained stays black")
    c.xdotool("key", "Escape")
    c.wait_exit(p, "Escape")


def preview(c, args_for, artifact):
    px, py, pw, ph = 100, 80, 240, 180
    keeper, wid = c.window(px, py, pw, ph, "3050a0")
    before = c.grab()
    p = c.start(*args_for(wid))
    inside = (px, py, pw, ph)
    c.frames(p, 2, inside, "frames in the preview")
    now = c.grab()
    if artifact:
        c.save(artifact)
    check(share_of(region(now, *inside), (0x30, 0x50, 0xa0)) < 0.1, "the preview is not drawn")
    # Outside the test's window nothing changed.
    for x, y, w, h in ((0, 0, W, py), (0, py + ph, W, H - py - ph), (0, py, px, ph),
                       (px + pw, py, W - px - pw, ph)):
        check(different(region(before, x, y, w, h), region(now, x, y, w, h)) == 0,
              f"the preview drew outside its parent at {x},{y} {w}x{h}")
    # Input belongs to the parent: the preview goes on.
    c.xdotool("mousemove", str(px + 50), str(py + 50))
    c.xdotool("click", "1")
    c.xdotool("mousemove_relative", "--", "30", "30")
    c.xdotool("key", "a")
    c.frames(p, 3, inside, "frames after input")
    c.alive(p, "input to a preview")
    # The parent goes away: the preview ends quietly.
    c.destroy(keeper)
    c.wait_exit(p, "parent destroyed")
    check(c.output(p) == "", f"the preview was not quiet: {c.output(p)!r}")


def case_preview(c):
    """/p ID draws only inside the parent, ignores input, ends with it."""
    preview(c, lambda wid: ["/p", str(wid)], "preview.png")


def case_preview_hex(c):
    """The preview's window id may be written in hex."""
    preview(c, lambda wid: ["/p", hex(wid)], None)


def case_preview_window_id(c):
    """XScreenSaver's --window-id ID is a preview too."""
    preview(c, lambda wid: ["--window-id", str(wid)], None)


def case_preview_dead(c):
    """/p with a window that does not exist (or 0, or the message-only parent -3)
    ends at once, quietly, with 0."""
    dead = 0x3fffff0
    check(c.probe("exists", str(dead), ok=(0, 1)).returncode == 1, "the test id exists")
    keeper, gone = c.window(10, 10, 50, 40, "808080")
    c.destroy(keeper)
    check(c.probe("exists", str(gone), ok=(0, 1)).returncode == 1, "the destroyed window exists")
    for args in (["/p", str(dead)], ["--window-id", hex(dead)], ["/p", "0"], ["/p", "-3"],
                 ["/p", "-1"], ["/p", str(gone)], ["--display", c.env["DISPLAY"], "/p", "-3"]):
        t0 = time.monotonic()
        p = c.start(*args)
        c.wait_exit(p, " ".join(args))
        took = time.monotonic() - t0
        check(took < QUICK, f"{args}: took {took:.1f} s to end")
        check(c.output(p) == "", f"{args}: not quiet: {c.output(p)!r}")
        check(c.probe("count", "WindowsScreenSaverClass", "Preview").stdout.strip() == "0",
              f"{args}: a preview window was made")


def case_preview_bad_id(c):
    """/p abc ends with 1 and a message naming the argument."""
    for args, text in ((["/p", "abc"], "abc"), (["--window-id", "0xzz"], "0xzz")):
        p = c.start(*args)
        c.wait_exit(p, " ".join(args), code=1)
        check(text in c.output(p), f"{args}: the message does not name it: {c.output(p)!r}")


def case_desktop_background(c):
    """BackType 2 shows the desktop as it was when the saver started."""
    c.settings(BackType=2, EffSailer=0, SndThunder=0, SndBird=0)
    keeper, _ = c.window(0, 0, W // 2, H // 2, "d02020")
    p = c.run_fullscreen()
    # What the screen shows now is no longer there underneath.
    c.destroy(keeper)
    now = c.frames(p, 4)
    c.save("desktop.png")
    r, g, b = mean_colour(region(now, 20, 20, W // 2 - 40, H // 2 - 40))
    check(r > 120 and g < 90 and b < 90, f"the desktop copy lost the red window: {r, g, b}")
    r2, g2, b2 = mean_colour(region(now, W // 2 + 20, H // 2 + 20, W // 2 - 40, H // 2 - 40))
    check(not (r2 > 120 and g2 < 90), f"red where the desktop had none: {r2, g2, b2}")
    c.xdotool("key", "a")
    c.wait_exit(p, "key")


def xrandr(c, *args):
    """Runs xrandr on the test's display; its output."""
    r = subprocess.run(["xrandr", *args], env=c.env, capture_output=True, text=True,
                       timeout=DEADLINE)
    check(r.returncode == 0, f"xrandr {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout


def two_randr_monitors(c, screen, primary=None):
    """The screen (its size `screen`) as two RandR monitors side by side,
    "left" and "right", `primary` (one of them, or None) marked primary;
    the screen's size and half its width."""
    sw, sh = screen
    half = sw // 2
    # The left monitor takes the screen's output, so that the screen's own
    # monitor goes and exactly two are left. (They last while a client, here
    # the probe, stays connected: the server resets when the last one leaves.)
    mark = {name: "*" if name == primary else "" for name in ("left", "right")}
    xrandr(c, "--setmonitor", mark["left"] + "left", f"{half}/169x{sh}/127+0+0", "screen")
    xrandr(c, "--setmonitor", mark["right"] + "right", f"{half}/169x{sh}/127+{half}+0", "none")
    listed = xrandr(c, "--listmonitors")
    check(listed.startswith("Monitors: 2") and f"+{half}+0" in listed,
          f"not two monitors: {listed!r}")
    if primary:
        check(f"*{primary}" in listed, f"{primary} is not the primary monitor: {listed!r}")
    return sw, sh, half


def case_two_monitors(c):
    """Two RandR monitors side by side on one X screen: /s covers both, the
    desktop copy shows both halves, and a 6 px move on the second monitor
    ends the run (5 px does not)."""
    sw, sh, half = two_randr_monitors(c, case_two_monitors.screen)

    c.settings(BackType=2, EffSailer=0, SndThunder=0, SndBird=0)
    left, _ = c.window(0, 0, half, sh, "d02020")
    right, _ = c.window(half, 0, half, sh, "2020d0")
    # The run starts with the cursor on the second monitor.
    cx, cy = half + half // 2, sh // 2
    c.xdotool("mousemove", str(cx), str(cy))
    whole = (0, 0, sw, sh)
    p = c.start("/s")
    wid, x, y, w, h, override, _ = c.saver_window(p)
    check((x, y, w, h) == whole, f"saver window at {x},{y} size {w}x{h}, not {sw}x{sh}")
    check(override == 1, "the saver window is not override-redirect")
    c.frames(p, 2, whole)
    c.destroy(left)
    c.destroy(right)
    now = c.frames(p, 4, whole)
    c.save("two-monitors.png", *whole)
    r, g, b = mean_colour(region(now, 20, 20, half - 40, sh - 40, sw))
    check(r > 120 and g < 90 and b < 90, f"the first monitor's desktop copy is not red: {r, g, b}")
    r, g, b = mean_colour(region(now, half + 20, 20, half - 40, sh - 40, sw))
    check(b > 120 and r < 90 and g < 90,
          f"the second monitor's desktop copy is not blue: {r, g, b}")

    c.xdotool("mousemove", str(cx + 5), str(cy + 5))
    c.frames(p, 3, (half, 0, half, sh), "frames after a 5 px move")
    c.alive(p, "a 5 px move on the second monitor")
    c.xdotool("mousemove", str(cx + 6), str(cy))
    c.wait_exit(p, "a 6 px move on the second monitor")
    check(c.probe("exists", str(wid), ok=(0, 1)).returncode == 1, "the saver window stayed")


case_two_monitors.screen = (1280, 480)


def mostly(pixels, channel):
    colour = mean_colour(pixels)
    return colour[channel] > 120 and all(colour[o] < 90 for o in range(3) if o != channel)


def case_each_monitor(c):
    """--monitors each on two RandR monitors: the primary (the right one)
    takes the first picture, the left one the second, at each change both
    take the next; a monitor removed during the run loses its pond."""
    sw, sh, half = two_randr_monitors(c, case_each_monitor.screen, "right")
    red = os.path.join(c.tmp, "1red.png")
    blue = os.path.join(c.tmp, "2blue.png")
    write_png(red, 64, 48, (200, 30, 30))
    write_png(blue, 64, 48, (30, 30, 200))
    c.settings(BackType=3, BackPic=f"{red};{blue}", BackInterval=1, EffSailer=0,
               SndThunder=0, SndBird=0, MonitorMode=1)
    p = c.start("/s")
    c.saver_window(p)
    whole = (0, 0, sw, sh)
    left = (40, 40, half - 80, sh - 80)
    right = (half + 40, 40, half - 80, sh - 80)

    def shows(l_channel, r_channel):
        def test():
            now = c.grab(*whole)
            return (mostly(region(now, *left, sw), l_channel) and
                    mostly(region(now, *right, sw), r_channel))
        return test
    c.wait_for(shows(2, 0), "blue on the left monitor, red on the primary (right) one", p)
    c.save("each-monitor.png", *whole)
    c.wait_for(shows(0, 2), "after a change: red on the left, blue on the right", p)
    # The right monitor goes: the left one keeps its pond, the right half
    # is no pond's any more and turns black.
    xrandr(c, "--delmonitor", "right")
    c.wait_for(lambda: share_of(region(c.grab(*whole), *right, sw), (0, 0, 0)) > 0.95,
               "the removed monitor's half black", p)
    c.frames(p, 2, (0, 0, half, sh), "frames on the monitor left")
    c.xdotool("key", "a")
    c.wait_exit(p, "key")


case_each_monitor.screen = (1280, 480)


def case_main_monitor(c):
    """--monitors main on two RandR monitors: the pond on the primary one
    (the right one here), the other black; a key ends it as always."""
    sw, sh, half = two_randr_monitors(c, case_main_monitor.screen, "right")
    c.settings(BackType=1, EffSailer=0, SndThunder=0, SndBird=0)
    p = c.start("/s", "--monitors", "main")
    c.saver_window(p)
    whole = (0, 0, sw, sh)
    c.frames(p, 3, (half, 0, half, sh), "frames on the primary monitor")
    now = c.grab(*whole)
    c.save("main-monitor.png", *whole)
    check(share_of(region(now, 0, 0, half, sh, sw), (0, 0, 0)) > 0.99,
          "the other monitor is not black")
    check(share_of(region(now, half, 0, half, sh, sw), (0, 0, 0)) < 0.2,
          "the primary monitor shows no pond")
    c.xdotool("key", "a")
    c.wait_exit(p, "key")


case_main_monitor.screen = (1280, 480)


def case_picture_rotation(c):
    """The user's pictures change: the loader thread hands them over through
    the same loop that serves the window and the timers."""
    red = os.path.join(c.tmp, "red.png")
    blue = os.path.join(c.tmp, "blue.png")
    write_png(red, 64, 48, (200, 30, 30))
    write_png(blue, 64, 48, (30, 30, 200))
    c.settings(BackType=3, BackPic=f"{red};{blue}", BackInterval=5, EffSailer=0,
               SndThunder=0, SndBird=0)
    p = c.run_fullscreen()

    def mostly(channel):
        def test():
            colour = mean_colour(c.grab(W // 4, H // 4, W // 2, H // 2))
            return colour[channel] > 120 and all(
                colour[o] < 90 for o in range(3) if o != channel)
        return test
    c.wait_for(mostly(0), "the first picture (red)", p)
    c.wait_for(mostly(2), "the second picture (blue)", p)
    c.save("rotation.png")
    c.wait_for(mostly(0), "back to the first picture", p)
    c.xdotool("key", "a")
    c.wait_exit(p, "key")


def case_xscreensaver_root(c):
    """--root draws into $XSCREENSAVER_WINDOW, takes no input, ends on SIGTERM."""
    wx, wy, ww, wh = 60, 40, 320, 240
    keeper, wid = c.window(wx, wy, ww, wh, "40a040")
    before = c.grab()
    p = c.start("--root", env={"XSCREENSAVER_WINDOW": hex(wid)})
    inside = (wx, wy, ww, wh)
    c.frames(p, 2, inside, "frames in XScreenSaver's window")
    now = c.grab()
    c.save("xscreensaver-root.png")
    check(share_of(region(now, *inside), (0x40, 0xa0, 0x40)) < 0.1, "the window is not drawn")
    check(different(region(before, 0, wy + wh, W, H - wy - wh),
                    region(now, 0, wy + wh, W, H - wy - wh)) == 0, "drawn outside the window")
    c.xdotool("mousemove", str(wx + 10), str(wy + 10))
    c.xdotool("click", "1")
    c.xdotool("key", "a")
    c.xdotool("mousemove_relative", "--", "40", "40")
    c.frames(p, 3, inside, "frames after input")
    c.alive(p, "input under XScreenSaver")
    p.send_signal(signal.SIGTERM)
    c.wait_exit(p, "SIGTERM")
    check(c.probe("exists", str(wid), ok=(0, 1)).returncode == 0,
          "XScreenSaver's window was destroyed")


def case_root_options(c):
    """XScreenSaver's options for one run, around --root, reach the effect and
    are not stored: a folder of red pictures over a stored built-in pond."""
    folder = os.path.join(c.tmp, "pictures")
    os.makedirs(folder)
    write_png(os.path.join(folder, "red.png"), 64, 48, (200, 30, 30))
    c.settings(BackType=1, EffSailer=1, SndThunder=1, SndBird=1)
    store = os.path.join(c.env["XDG_CONFIG_HOME"], "rainpond", "settings.reg")
    with open(store) as f:
        stored = f.read()
    wx, wy, ww, wh = 60, 40, 320, 240
    keeper, wid = c.window(wx, wy, ww, wh, "40a040")
    p = c.start("--no-sailer", "--pictures", folder, "--root", "--drops", "10",
                "--stretch", "--no-thunder", "--no-birds",
                env={"XSCREENSAVER_WINDOW": hex(wid)})

    def red():
        r, g, b = mean_colour(c.grab(wx + 40, wy + 40, ww - 80, wh - 80))
        return r > 120 and g < 90 and b < 90
    c.wait_for(red, "the folder's red picture in XScreenSaver's window", p)
    c.save("root-options.png")
    p.send_signal(signal.SIGTERM)
    c.wait_exit(p, "SIGTERM")
    with open(store) as f:
        check(f.read() == stored, "the options were stored")


def case_root_window(c):
    """--root without XSCREENSAVER_WINDOW draws on the root window."""
    p = c.start("-root")
    c.frames(p, 3)
    c.alive(p, "drawing on the root")
    p.send_signal(signal.SIGTERM)
    c.wait_exit(p, "SIGTERM")


def case_windowed(c):
    """--window: an ordinary window, closed by Escape, q or its close button."""
    for closer in ("Escape", "q", "close button"):
        p = c.start("--window")
        wid, x, y, w, h, override, _ = c.saver_window(p, "Rainpond", "Rainpond")
        check(override == 0, "the ordinary window is override-redirect")
        check(w < W and h < H, f"the ordinary window is {w}x{h}")
        inside = (x, y, w, h)
        c.frames(p, 2, inside)
        if closer == "Escape":
            c.save("windowed.png")
            c.xdotool("mousemove", str(x + 10), str(y + 10))
            c.xdotool("mousemove_relative", "--", "50", "50")
            c.xdotool("click", "1")
            c.xdotool("key", "x")
            c.frames(p, 3, inside, "frames after other input")
            c.alive(p, "other input")
        if closer == "close button":
            c.probe("wm-delete", str(wid))
        else:
            c.xdotool("key", closer)
        c.wait_exit(p, closer)


def case_display_option(c):
    """--display names the display without $DISPLAY: the ordinary window opens
    there and ends on Escape as usual."""
    p = c.start("--display", c.env["DISPLAY"], "--window", unset=("DISPLAY",))
    _, x, y, w, h, _, _ = c.saver_window(p, "Rainpond", "Rainpond")
    c.frames(p, 2, (x, y, w, h))
    c.xdotool("key", "Escape")
    c.wait_exit(p, "Escape")
    check(c.output(p) == "", f"the run printed: {c.output(p)!r}")


def case_quiet_stderr(c):
    """A normal run says nothing on stderr: no library noise, not even from a
    sound library that finds no sound card (OpenAL left to choose its own
    output, as for a user)."""
    p = c.start("--window", unset=("ALSOFT_DRIVERS",))
    _, x, y, w, h, _, _ = c.saver_window(p, "Rainpond", "Rainpond")
    c.frames(p, 3, (x, y, w, h))
    c.xdotool("key", "Escape")
    c.wait_exit(p, "Escape")
    out = c.output(p)
    check(out == "", f"the run printed: {out!r}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe")
    ap.add_argument("--probe")
    ap.add_argument("--out", help="where screenshots are kept")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("case", nargs="?")
    args = ap.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if args.case not in CASES:
        print(f"unknown case {args.case!r}; cases: {', '.join(CASES)}", file=sys.stderr)
        return 2
    display = Display(getattr(CASES[args.case], "screen", None))
    c = None
    try:
        c = Case(args, display)
        CASES[args.case](c)
    except Failure as e:
        print(f"FAILED {args.case}: {e}", file=sys.stderr)
        return 1
    finally:
        if c:
            c.close()
        display.close()
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
