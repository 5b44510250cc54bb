"""An off-screen run whose output folder is moved away and replaced by a link
to another folder while it draws writes nothing through the link and leaves
nothing in the folder it started in: when it ends on its own it says what
happened and exits with 1; stopped by a signal it removes its scratch file
from the folder it made it in."""
import os
import signal
import sys
import tempfile
import time

from offscreen_run import end, run_table, start, wait_for


def replaced(exe, switch, name, frames, stop):
    with tempfile.TemporaryDirectory() as top:
        out = os.path.join(top, "out")
        moved = os.path.join(top, "moved")
        elsewhere = os.path.join(top, "elsewhere")
        os.mkdir(out)
        os.mkdir(elsewhere)
        p = start(exe, switch, os.path.join(out, name), frames)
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
            end(p)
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


def described(switch, name, frames, stop):
    what = f"{switch} with its folder replaced by a link"
    if stop:
        what += f", then stopped by {signal.Signals(stop).name}"
    return what


def main():
    table = [
        # Long enough for the folder to be replaced before the end.
        ("--record", "out.webp", "200", None),
        ("--snapshot", "out.png", "2000", None),
        ("--record", "out.webp", "3000", signal.SIGTERM),
        ("--record", "out.webp", "3000", signal.SIGHUP),
    ]
    return run_table(table, replaced, described)

if __name__ == "__main__":
    sys.exit(main())
