#!/usr/bin/env python3
"""The saver's sounds end to end: `rainpond /s` runs full screen on the
X display in DISPLAY with OpenAL Soft mixing into a wave file, is ended by
a key press, and the recorded mix is read back.

    sound_e2e.py --exe RAINPOND CASE

defaults      both switches on: silence, a bird call at 5 s, silence,
              thunder at 10 s that is still rumbling when the run ends
switched_off  both switches off: the whole run is silent
no_device     no usable sound output: the saver runs and ends as usual

Exit status 0 passed, 1 failed, 77 skipped (no DISPLAY).
"""

import argparse
import array
import os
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


def peaks(samples, ms=50):
    """Peak level of each window of `ms` milliseconds."""
    n = RATE * ms // 1000
    return [max(abs(v) for v in samples[i:i + n]) for i in range(0, len(samples) - n + 1, n)]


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
        errors = open(err_path).read()
        if code != 0:
            fail(f'exit code {code}: {errors}')
        if errors:
            fail(f'the saver wrote: {errors}')

        if args.case == 'no_device':
            if os.path.exists(mix):
                fail('a mix was written without a device')
            print('passed: ran and ended silently without a device')
            return

        samples, finished = read_mix(mix)
        if not finished:
            fail('the sound device was not closed when the process ended')
        p = peaks(samples)
        seconds = len(samples) / RATE
        if seconds < run_for - 1.0:
            fail(f'only {seconds:.2f} s were mixed')
        quiet = 64  # the output's dither stays far below this
        loud = 2000

        def window(t):
            return int(t * 1000 / 50)

        def first_loud(t0, t1):
            for i in range(window(t0), min(window(t1), len(p))):
                if p[i] > loud:
                    return i * 0.05
            return None

        if args.case == 'switched_off':
            top = max(p)
            if top > quiet:
                fail(f'sound at {p.index(top) * 0.05:.2f} s with both switches off')
            print(f'passed: {seconds:.2f} s mixed, silent throughout (peak {top})')
            return

        if max(p[:window(4.8)]) > quiet:
            fail('sound before the first bird call is due')
        bird = first_loud(4.8, 6.0)
        if bird is None:
            fail('no bird call around 5 s')
        # The longest bird call lasts 3.84 s; the next is 8 s or more later.
        if max(p[window(9.2):window(9.8)]) > quiet:
            fail('sound between the bird call and the thunder')
        thunder = first_loud(9.8, 11.0)
        if thunder is None:
            fail('no thunder around 10 s')
        if max(p[window(seconds - 0.6):window(seconds - 0.1)]) < loud // 4:
            fail('the thunder did not go on rumbling')
        print(f'passed: {seconds:.2f} s mixed; bird call at {bird:.2f} s, thunder at {thunder:.2f} s; '
              f'peaks {max(p[window(4.8):window(9.2)])} and {max(p[window(9.8):])}')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
