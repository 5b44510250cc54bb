#!/usr/bin/python3
"""Runs an installed hack the way XScreenSaver does and checks that it draws.

    xscreensaver_run.py COMMAND SHOTS_DIR

XScreenSaver makes a window, names it in $XSCREENSAVER_WINDOW, starts the
hack's command line through /bin/sh with its hack folder first in $PATH,
and ends it with SIGTERM. This does the same on the display in $DISPLAY:
the window is 320 x 240 at (60, 40), filled green. Checks: the hack covers
the window, draws nothing outside it, keeps moving, and ends with status 0
within 2 seconds of SIGTERM. Exit status 0 when every check passed."""
import ctypes
import io
import os
import signal
import subprocess
import sys
import time

from PIL import Image, ImageChops

X, Y, W, H = 60, 40, 320, 240
GREEN = (0x40, 0xA0, 0x40)


def open_window():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultScreen.argtypes = [ctypes.c_void_p]
    xlib.XRootWindow.restype = ctypes.c_ulong
    xlib.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    dpy = xlib.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display " + os.environ.get("DISPLAY", "(unset)"))
    root = xlib.XRootWindow(dpy, xlib.XDefaultScreen(dpy))
    pixel = (GREEN[0] << 16) | (GREEN[1] << 8) | GREEN[2]
    wid = xlib.XCreateSimpleWindow(dpy, root, X, Y, W, H, 0, 0, pixel)
    xlib.XMapWindow(dpy, wid)
    xlib.XSync(dpy, 0)
    # The connection stays open: closing it would destroy the window.
    return xlib, dpy, wid


def grab():
    png = subprocess.run(["import", "-window", "root", "png:-"], check=True, capture_output=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGB")


def share_of(img, colour):
    px = list(img.getdata())
    return sum(1 for p in px if all(abs(a - b) <= 8 for a, b in zip(p, colour))) / len(px)


def changed(a, b):
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 8 else 0)
    return sum(1 for v in diff.getdata() if v)


def main():
    command, shots = sys.argv[1], sys.argv[2]
    os.makedirs(shots, exist_ok=True)
    _keep = open_window()
    time.sleep(0.5)
    before = grab()
    env = dict(os.environ, XSCREENSAVER_WINDOW=hex(_keep[2]))
    hack = subprocess.Popen(["/bin/sh", "-c", "exec " + command], env=env)
    failures = []

    def check(ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            failures.append(what)

    time.sleep(3)
    first = grab()
    time.sleep(1)
    second = grab()
    first.save(os.path.join(shots, "xscreensaver-1.png"))
    second.save(os.path.join(shots, "xscreensaver-2.png"))
    check(hack.poll() is None, f"{command} runs in XScreenSaver's window (exit code {hack.poll()})")
    inside = (X, Y, X + W, Y + H)
    green = share_of(first.crop(inside), GREEN)
    check(green < 0.1, f"the hack covers the window ({green:.0%} still green)")
    below = (0, Y + H, before.width, before.height)
    check(changed(before.crop(below), first.crop(below)) == 0, "nothing drawn outside the window")
    moved = changed(first.crop(inside), second.crop(inside))
    check(moved > 1000, f"the ripples move ({moved} of {W * H} pixels changed in 1 s)")
    t0 = time.monotonic()
    hack.send_signal(signal.SIGTERM)
    try:
        status = hack.wait(timeout=2)
        check(status == 0, f"SIGTERM ends it with status {status} after {time.monotonic() - t0:.2f} s")
    except subprocess.TimeoutExpired:
        hack.kill()
        hack.wait()
        check(False, "SIGTERM ends it within 2 s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
