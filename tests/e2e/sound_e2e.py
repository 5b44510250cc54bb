#!/usr/bin/env python3
"""The saver's sounds end to end: `rainpond /s` runs full screen on the
X display in DISPLAY with OpenAL Soft mixing into a wave file, is ended by
a key press, and the recorded mix is read back.

    sound_e2e.py --exe RAINPOND CASE

defaults      both switches on: the log has a bird call at 5 s and thunder
              at 10 s, each starting the mixer within 50 ms, and the mixer
              stopped before and between them; the bird call is heard and
              nothing before it
switched_off  both switches off: no sound device is opened at all
no_device     no usable sound output: the saver runs and ends as usual

The mixer stops while nothing sounds, and the wave output then writes
nothing. Its file is a named pipe here, read as it is written and each
piece stamped with the time it came: so the recording shows when sound was
mixed, and the saver's log of its calls and the mixer's stops
(RAINPOND_SOUND_LOG=1) tells what was due when. (OpenAL Soft 1.19's wave
output rewinds to its header when stopped, so a plain file cannot hold a
paused run; a pipe cannot rewind. That the device is closed at exit is
checked by sound_openal_test.)

Exit status 0 passed, 1 failed, 77 skipped (no DISPLAY).
"""

import argparse
import array
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import tempfile
import time

RATE = 22050


def fail(msg):
    print('FAILED: ' + msg)
    sys.exit(1)


class PipeRecorder(threading.Thread):
    """Reads the wave output's pipe as it comes: (arrival time, bytes)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.pieces = []

    def run(self):
        with open(self.path, 'rb', buffering=0) as f:
            while True:
                data = f.read(65536)
                if not data:
                    return
                self.pieces.append((time.monotonic(), data))


def read_stream(pieces):
    """The samples of the stream and, per piece, (arrival, first sample,
    sample count). The header's sizes are never written to a pipe."""
    data = b''.join(d for _, d in pieces)
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        fail('the mix is not a WAVE stream')
    pos = 12
    while pos + 8 <= len(data):
        tag = data[pos:pos + 4]
        size = struct.unpack_from('<I', data, pos + 4)[0]
        body = pos + 8
        if tag == b'fmt ':
            channels, rate = struct.unpack_from('<HI', data, body + 2)
            bits = struct.unpack_from('<H', data, body + 14)[0]
            if (channels, rate, bits) != (1, RATE, 16):
                fail(f'unexpected mix format {channels} ch {rate} Hz {bits} bit')
        elif tag == b'data':
            samples = array.array('h')
            end = len(data) - (len(data) - body) % 2
            samples.frombytes(data[body:end])
            if sys.byteorder != 'little':
                samples.byteswap()
            stamps, at = [], 0
            for t, d in pieces:
                first = max(0, (at - body) // 2)
                at += len(d)
                last = max(0, (at - body) // 2)
                if last > first:
                    stamps.append((t, first, last - first))
            return samples, stamps
        pos = body + size + (size & 1)
    fail('the mix has no data')


WINDOW = RATE // 20  # 50 ms


def peaks(samples):
    """Peak level of each 50 ms window."""
    n = WINDOW
    return [max(abs(v) for v in samples[i:i + n]) for i in range(0, len(samples) - n + 1, n)]


QUIET = 64  # the output's dither stays far below this
LOUD = 2000


def check_defaults(log, samples, stamps):
    """Each call comes at its time, the mixer starting within 50 ms, and the
    mixer is stopped before and between the calls; the first call is heard
    and nothing before it."""
    kinds = [e[0] for e in log]
    if kinds[:1] != ['pause'] or log[0][1] > 0.5:
        fail(f'the mixer was not stopped at the start: {log}')
    plays = [e for e in log if e[0] == 'play']
    # A second clap may follow the first at once (its wait is 0 to 15 s).
    if len(plays) < 2:
        fail(f'expected a bird call and a thunder clap, logged {log}')
    (_, bird_t, _, bird_took), (_, thunder_t, _, thunder_took) = plays[:2]
    if not 4.5 <= bird_t <= 5.3 or not 0.9 < thunder_t - bird_t - 4.0 < 1.1:
        fail(f'calls at {bird_t:.3f} s and {thunder_t:.3f} s after the device opened, due 5 and 10 s after the start')
    if max(bird_took, thunder_took) > 50:
        fail(f'starting the mixer took {max(bird_took, thunder_took)} ms')
    if kinds[:4] != ['pause', 'play', 'pause', 'play'] or 'pause' in kinds[4:]:
        fail(f'the mixer did not stop between the bird call and the thunder: {kinds}')
    bird_stop = log[2][1]
    if not bird_t + 1.4 < bird_stop < bird_t + 4.5:
        fail(f'the mixer stopped {bird_stop - bird_t:.2f} s after the bird call')

    # The stretches the mixer ran, on the clock of the pieces' arrival: a
    # piece of n samples that came at t was mixed over the n / RATE seconds
    # before. That clock and the log's start at different moments (the
    # writer may or may not send a first piece before the first pause), so
    # the recording is placed on the log by the bird call's stretch.
    runs = []  # [mixed from, mixed to, first sample, end sample]
    for t, first, count in stamps:
        start = t - count / RATE
        if runs and start - runs[-1][1] <= 0.5:
            runs[-1][1], runs[-1][3] = t, first + count
        else:
            runs.append([start, t, first, first + count])
    p = peaks(samples)
    loud = [i * WINDOW for i, v in enumerate(p) if v > LOUD]
    if not loud:
        fail('nothing was heard')
    heard = [r for r in runs if any(r[2] <= i < r[3] for i in loud)]
    if len(heard) < 2:
        fail(f'the recording holds {len(heard)} stretch(es) with sound, not the bird call and the '
             f'thunder apart: {[(round(r[0], 2), round(r[1], 2)) for r in runs]}')
    before = [v for r in runs if r[3] <= heard[0][2] for v in p[r[2] // WINDOW:r[3] // WINDOW]]
    if before and max(before) > QUIET:
        fail('sound before the first call')
    offset = bird_t - heard[0][0]
    for name, due, run in (('bird call', bird_t, heard[0]), ('thunder', thunder_t, heard[1])):
        start = run[0] + offset
        if abs(start - due) > 0.4:
            fail(f'the mixer restarted at {start:.2f} s for the {name} due at {due:.2f} s')
        first_loud = next(i for i in loud if i >= run[2])
        at = run[0] + (first_loud - run[2]) / RATE
        if at - run[0] > 0.3:
            fail(f'the {name} was heard {at - run[0]:.2f} s into its stretch')
    if heard[0][1] + offset > bird_stop + 1.0:
        fail(f'the mixer ran until {heard[0][1] + offset:.2f} s, stopped at {bird_stop:.2f} s')
    print(f'passed: {len(samples) / RATE:.2f} s mixed; bird call at {bird_t:.3f} s (mixer started '
          f'in {bird_took} ms), mixer stopped at {bird_stop:.3f} s, thunder at {thunder_t:.3f} s')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', required=True)
    ap.add_argument('case', choices=['defaults', 'switched_off', 'no_device'])
    args = ap.parse_args()
    if not os.environ.get('DISPLAY'):
        print('DISPLAY is not set: skipped')
        sys.exit(77)
    if not shutil.which('xdotool'):
        fail('xdotool is missing')

    work = tempfile.mkdtemp(prefix='rp-sound-e2e-')
    try:
        mix = os.path.join(work, 'mix.wav')
        recorder = None
        if args.case == 'defaults':
            os.mkfifo(mix)
            recorder = PipeRecorder(mix)
            recorder.start()
        conf = os.path.join(work, 'alsoft.conf')
        with open(conf, 'w') as f:
            f.write(f'[general]\nchannels=mono\nsample-type=int16\nfrequency={RATE}\n[wave]\nfile={mix}\n')
        env = {k: v for k, v in os.environ.items() if not k.startswith('ALSOFT_')}
        env['XDG_CONFIG_HOME'] = os.path.join(work, 'config')
        env['ALSOFT_CONF'] = conf
        env['RAINPOND_SOUND_LOG'] = '1'
        env['ALSOFT_DRIVERS'] = 'none' if args.case == 'no_device' else 'wave'
        if args.case == 'switched_off':
            os.makedirs(os.path.join(work, 'config', 'rainpond'))
            with open(os.path.join(work, 'config', 'rainpond', 'settings.reg'), 'w') as f:
                f.write('REGEDIT4\n\n[HKEY_CURRENT_USER\\software\\Lagunet]\n'
                        '"SndThunder"=dword:00000000\n"SndBird"=dword:00000000\n')

        run_for = 3.0 if args.case == 'no_device' else 11.5
        err_path = os.path.join(work, 'err.log')
        with open(err_path, 'w') as err:
            proc = subprocess.Popen([args.exe, '/s'], env=env, stdout=err, stderr=err)
            time.sleep(run_for)
            if proc.poll() is not None:
                fail(f'the saver ended by itself with {proc.returncode}: {open(err_path).read()}')
            subprocess.run(['xdotool', 'key', 'space'], env=env, check=False)
            try:
                code = proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                fail('the saver did not end after the key press (hung at exit?)')
        log, errors = [], []
        for line in open(err_path).read().splitlines():
            m = re.fullmatch(r'sound: play (\d+) at (\d+) ms, took (\d+) ms', line)
            if m:
                log.append(('play', int(m[2]) / 1000, int(m[1]), int(m[3])))
                continue
            m = re.fullmatch(r'sound: pause at (\d+) ms', line)
            if m:
                log.append(('pause', int(m[1]) / 1000, None, 0))
                continue
            errors.append(line)
        if code != 0:
            fail(f'exit code {code}: ' + '\n'.join(errors))
        if errors:
            fail('the saver wrote: ' + '\n'.join(errors))

        if args.case in ('no_device', 'switched_off'):
            if os.path.exists(mix):
                fail('a mix was written: a sound device was opened')
            if args.case == 'switched_off' and log:
                fail(f'sound calls with both switches off: {log}')
            print('passed: ran and ended without opening a sound device')
            return

        recorder.join(timeout=5)
        if recorder.is_alive():
            fail('the wave output was not closed when the process ended')
        samples, stamps = read_stream(recorder.pieces)
        check_defaults(log, samples, stamps)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
