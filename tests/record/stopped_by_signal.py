"""An off-screen run stopped by SIGINT or SIGTERM ends killed by that signal
(a shell reports 130 or 143) and leaves neither its scratch file nor the
target behind."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time


def wait_for(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return False


def stopped(exe, switch, target, sig):
    """Starts a long run, stops it once it draws, returns what went wrong."""
    folder = os.path.dirname(target)
    frames = "3000" if switch == "--record" else "100000"  # far longer than the test
    p = subprocess.Popen([exe, switch, target, "--size", "320x240", "--frames", frames],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # Both make their scratch file beside the target before the first
        # frame is drawn.
        started = wait_for(lambda: os.listdir(folder), 20)
        if not started:
            return "the run never made its scratch file"
        time.sleep(0.3)  # well into the frames
        if p.poll() is not None:
            return f"the run ended before the signal: {p.returncode}"
        p.send_signal(sig)
        p.wait(10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    problems = []
    if p.returncode != -sig:
        problems.append(f"ended with {p.returncode}, not killed by signal {sig}"
                        f" (stderr: {p.stderr.read()!r})")
    left = os.listdir(folder)
    if left:
        problems.append(f"left {left}")
    return "; ".join(problems)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    args = ap.parse_args()
    table = [
        ("--record", "out.webp", signal.SIGINT),
        ("--record", "out.webp", signal.SIGTERM),
        ("--snapshot", "out.png", signal.SIGINT),
        ("--snapshot", "out.png", signal.SIGTERM),
    ]
    failures = 0
    for switch, name, sig in table:
        with tempfile.TemporaryDirectory() as folder:
            problem = stopped(args.exe, switch, os.path.join(folder, name), sig)
        what = f"{switch} stopped by {signal.Signals(sig).name}"
        print(f"{'FAIL' if problem else 'ok'} {what}{': ' + problem if problem else ''}")
        failures += bool(problem)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
