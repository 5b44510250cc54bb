"""An off-screen run stopped by a signal whose default is to end the process
(SIGINT, SIGTERM, SIGHUP, SIGPIPE …) ends killed by that signal (a shell
reports 128 + its number) and leaves neither its scratch file nor the target
behind. One started with SIGHUP ignored (nohup) keeps running through it."""
import os
import signal
import sys
import tempfile
import time

from offscreen_run import end, run_table, start, wait_for


def ignore_hup():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


def stopped(exe, switch, target, sig, ignored=None):
    """Starts a long run, stops it once it draws, returns what went wrong.
    With `ignored`, the run starts with SIGHUP ignored and is sent that
    first: it must still be running after it."""
    folder = os.path.dirname(target)
    frames = "3000" if switch == "--record" else "100000"  # far longer than the test
    p = start(exe, switch, target, frames, preexec_fn=ignore_hup if ignored else None)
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
        end(p)
    problems = []
    if p.returncode != -sig:
        problems.append(f"ended with {p.returncode}, not killed by signal {sig}"
                        f" (stderr: {p.stderr.read()!r})")
    left = os.listdir(folder)
    if left:
        problems.append(f"left {left}")
    return "; ".join(problems)


def in_a_folder(exe, switch, name, sig, ignored):
    with tempfile.TemporaryDirectory() as folder:
        return stopped(exe, switch, os.path.join(folder, name), sig, ignored)


def described(switch, name, sig, ignored):
    what = f"{switch} stopped by {signal.Signals(sig).name}"
    if ignored:
        what += f" after an ignored {signal.Signals(ignored).name}"
    return what


def main():
    ending = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
              signal.SIGUSR2, signal.SIGPIPE, signal.SIGXCPU, signal.SIGXFSZ,
              signal.SIGVTALRM, signal.SIGPROF]
    table = [(switch, name, sig, None)
             for switch, name in (("--record", "out.webp"), ("--snapshot", "out.png"))
             for sig in ending]
    table += [("--record", "out.webp", signal.SIGTERM, signal.SIGHUP)]
    return run_table(table, in_a_folder, described)

if __name__ == "__main__":
    sys.exit(main())
