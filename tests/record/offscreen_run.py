"""What the off-screen run tests share: starting a run, waiting on it,
ending one left running, and the table of cases each of them walks."""
import argparse
import subprocess
import time


def wait_for(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.02)
    return False


def start(exe, switch, target, frames, preexec_fn=None):
    """An off-screen run of 320 x 240 writing `target`; its errors kept.
    Popen gives the child SIGPIPE and SIGXFSZ at their defaults."""
    return subprocess.Popen([exe, switch, target, "--size", "320x240", "--frames", frames],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            preexec_fn=preexec_fn)


def end(p):
    """Kills a run the test left running."""
    if p.poll() is None:
        p.kill()
        p.wait()


def run_table(table, case, describe):
    """Runs case(exe, *row) for each row of the table, prints "ok" or
    "FAIL" with describe(*row) and what went wrong; the exit status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    args = ap.parse_args()
    failures = 0
    for row in table:
        problem = case(args.exe, *row)
        what = describe(*row)
        print(f"{'FAIL' if problem else 'ok'} {what}{': ' + problem if problem else ''}")
        failures += bool(problem)
    return 1 if failures else 0
