#!/usr/bin/env python3
"""The saver's sounds under Wine: `Rainpond.scr /s` runs full screen on the
X display in DISPLAY, in the Wine prefix in WINEPREFIX, with Wine's ALSA
driver playing into ALSA's file output, and is ended by a key press.

    sound_wine.py --scr RAINPOND.SCR CASE

birds         only the birds on: the log has the device released at the
              start, the bird call at 5 s (started within 50 ms) and the
              device released again after it; the call is heard while it
              is due, and the mixer writes nothing at all before it and
              after its release
switched_off  both switches off: nothing is logged and no sound device is
              opened

The ALSA output (a private HOME's ~/.asoundrc: a file plugin over the null
device, raw float32 stereo) writes into a named pipe, read as it comes and
each piece stamped with its arrival; the pipe is opened again for every
opening of the device. The saver's log (RAINPOND_SOUND_LOG=1 into the file
RAINPOND_REPORT_FILE names) is read the same way, so the calls and the
mixer's output stand on one clock. The registry values the cases set
(SndThunder, SndBird, Wine's audio driver) are removed afterwards.

Exit status 0 passed, 1 failed, 77 skipped (no DISPLAY or WINEPREFIX).
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_wait  # noqa: E402
from e2e_wait import Failure, check  # noqa: E402

WINE = "/usr/lib/wine/wine64"
LOUD = 0.05  # a bird call peaks near full scale; the silence is exact zeros
SLACK = 0.3  # seconds between a log line's arrival and the mixer's reaction
BIRD_CLIPS = range(2, 8)  # the thunder's two clips come first


class PipeReader(threading.Thread):
    """Reads a named pipe as it comes, again after every writer closes it:
    the openings' arrival times and (arrival time, bytes) pieces."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.opened, self.pieces = path, [], []

    def run(self):
        while True:
            with open(self.path, "rb", buffering=0) as f:  # waits for a writer
                self.opened.append(time.monotonic())
                while data := f.read(65536):
                    self.pieces.append((time.monotonic(), data))


class LogReader(threading.Thread):
    """Follows a growing text file: (arrival time, line) per whole line."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path, self.lines, self.stop = path, [], False

    def run(self):
        pending, offset = b"", 0
        while not self.stop:
            try:
                with open(self.path, "rb") as f:
                    f.seek(offset)
                    more = f.read()
                    offset += len(more)
                    pending += more
            except FileNotFoundError:
                pass
            *whole, pending = pending.split(b"\n")
            now = time.monotonic()
            self.lines += [(now, l.rstrip(b"\r")) for l in whole]
            time.sleep(0.01)


def parse_log(lines):
    """(kind, seconds since the device opened, clip, took ms, arrival)."""
    log = []
    for at, raw in lines:
        line = raw.decode(errors="replace")
        if m := re.fullmatch(r"sound: play (\d+) at (\d+) ms, took (\d+) ms", line):
            log.append(("play", int(m[2]) / 1000, int(m[1]), int(m[3]), at))
        elif m := re.fullmatch(r"sound: pause at (\d+) ms", line):
            log.append(("pause", int(m[1]) / 1000, None, 0, at))
        else:
            raise Failure(f"the saver reported {line!r}")
    return log


def loud_pieces(pieces):
    """The arrival times of the pieces that hold sound, and how many
    stereo frames of the whole recording lie from the first loud sample to
    the last."""
    arrivals, first, last, frames = [], None, None, 0
    for at, data in pieces:
        samples = array.array("f")
        samples.frombytes(data[: len(data) - len(data) % 8])
        if sys.byteorder != "little":
            samples.byteswap()
        loud = [i for i, v in enumerate(samples) if abs(v) > LOUD]
        if loud:
            arrivals.append(at)
            first = frames + loud[0] // 2 if first is None else first
            last = frames + loud[-1] // 2
        frames += len(samples) // 2
    return arrivals, (last - first if first is not None else 0)


def reg(*args):
    subprocess.run([WINE, "reg", *args, "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def set_dword(name, value):
    reg("add", r"HKCU\Software\Lagunet", "/v", name, "/t", "REG_DWORD", "/d", str(value))


def check_birds(log, reader, rate):
    kinds = [e[0] for e in log]
    check(kinds == ["pause", "play", "pause"],
          f"expected the device released, a bird call and the device released again, logged {log}")
    (_, start_t, _, _, start_at), (_, bird_t, clip, took, bird_at), (_, stop_t, _, _, stop_at) = log
    check(start_t <= 0.5, f"the device was first released {start_t:.3f} s after it opened")
    check(4.5 <= bird_t <= 5.6, f"the bird call came {bird_t:.3f} s after the device opened, due at 5 s")
    check(clip in BIRD_CLIPS, f"clip {clip} played, not a bird call")
    check(took <= 50, f"starting the call took {took} ms")
    check(1.4 < stop_t - bird_t < 4.5, f"the device was released {stop_t - bird_t:.2f} s after the call")

    times = [at for at, _ in reader.pieces]
    early = [t for t in times if start_at + SLACK < t < bird_at]
    check(not early, f"the mixer wrote {len(early)} pieces between its release at the start and the call")
    late = [t for t in times if t > stop_at + SLACK]
    check(not late, f"the mixer wrote {len(late)} pieces after its release, the last "
                    f"{late[-1] - stop_at if late else 0:.2f} s after it")
    later = [t for t in reader.opened if t > start_at + SLACK]
    check(len(later) == 1, f"the output was opened {len(later)} times after the first release, "
                           "not once for the call")

    loud, span = loud_pieces(reader.pieces)
    check(loud, "nothing was heard")
    check(bird_at - 0.05 <= loud[0] <= bird_at + SLACK,
          f"the call was first heard {loud[0] - bird_at:+.2f} s after it was logged")
    check(loud[-1] <= stop_at + SLACK, "sound after the device was released")
    seconds = span / rate
    check(1.0 <= seconds <= stop_t - bird_t, f"the call sounded for {seconds:.2f} s")
    print(f"passed: bird call (clip {clip}) at {bird_t:.3f} s, started in {took} ms, heard for "
          f"{seconds:.2f} s from {loud[0] - bird_at:+.3f} s; device released at {start_t:.3f} s and "
          f"{stop_t:.3f} s, nothing written before the call or after {stop_t:.3f} s")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scr", required=True)
    ap.add_argument("--rate", type=int, default=48000, help="the ALSA output's frame rate")
    ap.add_argument("case", choices=["birds", "switched_off"])
    args = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("WINEPREFIX"):
        print("DISPLAY or WINEPREFIX is not set: skipped")
        sys.exit(77)

    work = tempfile.mkdtemp(prefix="rp-wine-sound-")
    proc = None
    try:
        home, mix, log_path = (os.path.join(work, n) for n in ("home", "mix.raw", "sound.log"))
        os.makedirs(home)
        os.mkfifo(mix)
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write(f'pcm.!default {{ type file; slave.pcm "null"; file "{mix}"; format "raw" }}\n')
        recorder, logger = PipeReader(mix), LogReader(log_path)
        recorder.start()
        logger.start()
        reg("add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/t", "REG_SZ", "/d", "alsa")
        set_dword("SndThunder", 0)
        set_dword("SndBird", 1 if args.case == "birds" else 0)

        env = dict(os.environ, HOME=home, RAINPOND_SOUND_LOG="1",
                   RAINPOND_REPORT_FILE="Z:" + log_path.replace("/", "\\"))
        subprocess.run(["xdotool", "mousemove", "400", "300"], check=False)
        proc = subprocess.Popen([WINE, args.scr, "/s"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        e2e_wait.wait_until("the saver's window", lambda: subprocess.run(
            ["xdotool", "search", "--name", "^Screen Saver$"], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode == 0, 20)
        if args.case == "birds":
            # The device's release after the call, then a second of quiet.
            e2e_wait.wait_until("the release after the bird call", lambda: [
                l for _, l in logger.lines if l.startswith(b"sound: play")] and
                logger.lines[-1][1].startswith(b"sound: pause"), 16)
            time.sleep(1.2)
        else:
            time.sleep(6.5)  # past the first bird call's moment
        check(proc.poll() is None, f"the saver ended by itself with {proc.returncode}")
        subprocess.run(["xdotool", "key", "space"], check=False)
        try:
            code = proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the saver did not end after the key press")
        proc = None
        check(code == 0, f"exit code {code}")
        time.sleep(0.1)
        logger.stop = True
        logger.join()
        log = parse_log(logger.lines)

        if args.case == "switched_off":
            check(not log, f"sound calls with both switches off: {log}")
            check(not recorder.opened, "a sound device was opened with both switches off")
            print("passed: ran and ended without a call and without opening a sound device")
        else:
            check_birds(log, recorder, args.rate)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        if proc is not None:
            proc.kill()
            proc.wait()
        for name in ("SndThunder", "SndBird"):
            reg("delete", r"HKCU\Software\Lagunet", "/v", name)
        reg("delete", r"HKCU\Software\Wine\Drivers", "/v", "Audio")
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
