"""An off-screen run stopped by a signal whose default is to end the process
(SIGINT, SIGTERM, SIGHUP, SIGPIPE …) ends killed by that signal (a shell
reports 128 + its number) and leaves neither its scratch file nor the target
behind. One started with SIGHUP ignored (nohup) keeps running through it."""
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


def ignore_hup():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


def stopped(exe, switch, target, sig, ignored=None):
    """Starts a long run, stops it once it draws, returns what went wrong.
    With `ignored`, the run starts with SIGHUP ignored and is sent that
    first: it must still be running after it."""
    folder = os.path.dirname(target)
    frames = "3000" if switch == "--record" else "100000"  # far longer than the test
    # Popen gives the child SIGPIPE and SIGXFSZ at their defaults.
    p = subprocess.Popen([exe, switch, target, "--size", "320x240", "--frames", frames],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         preexec_fn=ignore_hup if ignored else None)
    try:
        # Both make their scratch file beside the target before the first
        # frame is drawn.
        started = wait_for(lambda: os.listdir(folder), 20)
        if not started:
            return "the run never made its scratch file"
        time.sleep(0.3)  # well into the frames
        if p.poll() is not None:
            return f"the run ended before the signal: {p.returncode}"
        if ignored:
            p.send_signal(ignored)
            time.sleep(0.7)  # past the grace period a taken signal would start
            if p.poll() is not None:
                return f"the ignored {signal.Signals(ignored).name} ended the run: {p.returncode}"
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
    ending = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
              signal.SIGUSR2, signal.SIGPIPE, signal.SIGXCPU, signal.SIGXFSZ,
              signal.SIGVTALRM, signal.SIGPROF]
    table = [(switch, name, sig, None)
             for switch, name in (("--record", "out.webp"), ("--snapshot", "out.png"))
             for sig in ending]
    table += [("--record", "out.webp", signal.SIGTERM, signal.SIGHUP)]
    failures = 0
    for switch, name, sig, ignored in table:
        with tempfile.TemporaryDirectory() as folder:
            problem = stopped(args.exe, switch, os.path.join(folder, name), sig, ignored)
        what = f"{switch} stopped by {signal.Signals(sig).name}"
        if ignored:
            what += f" after an ignored {signal.Signals(ignored).name}"
        print(f"{'FAIL' if problem else 'ok'} {what}{': ' + problem if problem else ''}")
        failures += bool(problem)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
