#!/usr/bin/env python3
"""The saver's sounds end to end: `rainpond /s` runs full screen on the
X display in DISPLAY with OpenAL Soft mixing into a wave file, is ended by
a key press, and the recorded mix is read back.

    sound_e2e.py --exe RAINPOND CASE

defaults      both switches on: a bird call at 5 s, thunder at 10 s that is
              still rumbling when the run ends, each heard at its time and
              nothing heard otherwise
switched_off  both switches off: no sound device is opened at all
no_device     no usable sound output: the saver runs and ends as usual

The mixer stops while nothing sounds, and the wave output then writes
nothing: the recording is the mixed stretches one after another. The saver
logs its calls and the mixer's stops (RAINPOND_SOUND_LOG=1), which place
those stretches in time.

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
import tempfile
import time

RATE = 22050


def fail(msg):
    print('FAILED: ' + msg)
    sys.exit(1)


def read_mix(path):
    """16-bit mono samples of OpenAL's wave output, and whether its header
    sizes were written (they are when the device is closed)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        fail('the mix is not a WAVE file')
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
            finished = size == len(data) - body and struct.unpack_from('<I', data, 4)[0] == len(data) - 8
            return samples, finished
        pos = body + size + (size & 1)
    fail('the mix has no data')


WINDOW = RATE // 20  # 50 ms


def peaks(samples):
    """Peak level of each 50 ms window."""
    n = WINDOW
    return [max(abs(v) for v in samples[i:i + n]) for i in range(0, len(samples) - n + 1, n)]


QUIET = 64  # the output's dither stays far below this
LOUD = 2000


def check_defaults(log, samples, run_for):
    """The log places the recording's stretches: the device mixes from its
    opening until the first stop, then from each call that finds it stopped
    until the next stop (or the end). Each call is heard at its place in
    its stretch, and nothing is heard anywhere else."""
    kinds = [e[0] for e in log]
    if kinds[:1] != ['pause'] or log[0][1] > 0.1:
        fail(f'the mixer was not stopped at the start: {log}')
    plays = [e for e in log if e[0] == 'play']
    if len(plays) != 2:
        fail(f'expected a bird call and a thunder clap, logged {log}')
    (_, bird_t, _, bird_took), (_, thunder_t, _, thunder_took) = plays
    if not 4.95 <= bird_t <= 5.3 or not 9.95 <= thunder_t <= 10.3:
        fail(f'calls at {bird_t:.3f} s and {thunder_t:.3f} s, due at 5 and 10 s')
    if max(bird_took, thunder_took) > 50:
        fail(f'starting the mixer took {max(bird_took, thunder_took)} ms')
    if kinds != ['pause', 'play', 'pause', 'play']:
        fail(f'the mixer did not stop between the bird call and the thunder: {kinds}')
    bird_end = log[2][1]
    if not bird_t + 1.4 < bird_end < bird_t + 4.5:
        fail(f'the mixer stopped {bird_end - bird_t:.2f} s after the bird call')

    # Stretches of the recording, in samples: [opening, first stop), the
    # bird call's, and the thunder's to the end.
    p = peaks(samples)
    n = len(samples)
    bird_len = int((bird_end - bird_t) * RATE)
    thunder_len = int((run_for - thunder_t) * RATE)
    lead = n - bird_len - thunder_len  # what was mixed before the first stop
    if not -0.5 * RATE < lead < 0.5 * RATE:
        fail(f'{n / RATE:.2f} s were mixed; the log accounts for {(bird_len + thunder_len) / RATE:.2f} s')
    lead = max(lead, 0)

    def first_loud(a, b):
        for i in range(a // WINDOW, min(b // WINDOW, len(p))):
            if p[i] > LOUD:
                return i * WINDOW
        return None

    bird = first_loud(0, n)
    if bird is None:
        fail('no bird call was heard')
    if bird < lead - WINDOW or bird > lead + 0.25 * RATE:
        fail(f'sound {bird / RATE:.2f} s into the recording, the bird call\'s stretch starts at '
             f'{lead / RATE:.2f} s')
    # After the bird call has ended: quiet until the thunder's stretch.
    bird_stop = lead + bird_len
    thunder = first_loud(bird + int(3.9 * RATE), n)
    if thunder is None:
        fail('no thunder was heard')
    if abs(thunder - bird_stop) > 0.3 * RATE:
        fail(f'thunder heard {thunder / RATE:.2f} s into the recording, its stretch starts at '
             f'{bird_stop / RATE:.2f} s')
    if max(p[-int(0.5 * RATE) // WINDOW:]) < LOUD // 4:
        fail('the thunder did not go on rumbling')
    print(f'passed: {n / RATE:.2f} s mixed of a {run_for:.1f} s run; bird call at {bird_t:.3f} s '
          f'(mixer started in {bird_took} ms), mixer stopped at {bird_end:.3f} s, thunder at '
          f'{thunder_t:.3f} s (started in {thunder_took} ms)')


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

        samples, finished = read_mix(mix)
        if not finished:
            fail('the sound device was not closed when the process ended')
        check_defaults(log, samples, run_for)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
