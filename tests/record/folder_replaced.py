"""An off-screen run whose output folder is moved away and replaced by a link
to another folder while it draws writes nothing through the link and leaves
nothing in the folder it started in: when it ends on its own it says what
happened and exits with 1; stopped by a signal it removes its scratch file
from the folder it made it in."""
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


def replaced(exe, switch, name, frames, stop):
    with tempfile.TemporaryDirectory() as top:
        out = os.path.join(top, "out")
        moved = os.path.join(top, "moved")
        elsewhere = os.path.join(top, "elsewhere")
        os.mkdir(out)
        os.mkdir(elsewhere)
        p = subprocess.Popen([exe, switch, os.path.join(out, name), "--size", "320x240",
                              "--frames", frames],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            if not wait_for(lambda: os.listdir(out), 20):
                return "the run never made its scratch file"
            os.rename(out, moved)
            os.symlink("elsewhere", out)
            if p.poll() is not None:
                return f"the run ended before its folder was replaced: {p.returncode}"
            if stop:
                time.sleep(0.2)
                p.send_signal(stop)
            p.wait(60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        err = p.stderr.read()
        problems = []
        if stop and p.returncode != -stop:
            problems.append(f"ended with {p.returncode}, not killed by signal {stop} ({err!r})")
        if not stop:
            if p.returncode != 1:
                problems.append(f"ended with {p.returncode}, not 1 ({err!r})")
            if "was moved or replaced" not in err:
                problems.append(f"the message does not say what happened: {err!r}")
        for folder in (moved, elsewhere):
            left = os.listdir(folder)
            if left:
                problems.append(f"left {left} in {os.path.basename(folder)}")
        return "; ".join(problems)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    args = ap.parse_args()
    table = [
        # Long enough for the folder to be replaced before the end.
        ("--record", "out.webp", "200", None),
        ("--snapshot", "out.png", "2000", None),
        ("--record", "out.webp", "3000", signal.SIGTERM),
        ("--record", "out.webp", "3000", signal.SIGHUP),
    ]
    failures = 0
    for switch, name, frames, stop in table:
        problem = replaced(args.exe, switch, name, frames, stop)
        what = f"{switch} with its folder replaced by a link"
        if stop:
            what += f", then stopped by {signal.Signals(stop).name}"
        print(f"{'FAIL' if problem else 'ok'} {what}{': ' + problem if problem else ''}")
        failures += bool(problem)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
