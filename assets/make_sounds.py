#!/usr/bin/python3
"""Synthesises the built-in ambient sounds into assets/data.

    /usr/bin/python3 assets/make_sounds.py [output-dir]

Needs only numpy (Debian: python3-numpy). Every sound comes from a fixed
seed, so running it again writes the same bytes.

thunder1.wav, thunder2.wav: a sharp crack (broadband noise with a few
after-crackles) followed by a long rumble: noise through low-pass filters in
two bands, shaped by randomly placed rolls and a slow random swell, under an
exponential decay that lets the deep band ring longest.

bird1.wav ... bird6.wav: calls built from syllables - swept chirps, trills
of quick notes and warbles - each a tone with a few harmonics whose pitch
follows a curve, with soft attacks and releases.
"""

import os
import struct
import sys

import numpy as np


# ------------------------------------------------------------------ output

def write_wave(path, samples, rate, bits):
    """Writes mono PCM. samples: floats in -1..1."""
    x = np.clip(samples, -1.0, 1.0)
    if bits == 8:
        data = np.round(x * 127.0 + 128.0).astype(np.uint8).tobytes()
    else:
        data = np.round(x * 32767.0).astype('<i2').tobytes()
    block = bits // 8
    fmt = struct.pack('<HHIIHH', 1, 1, rate, rate * block, block, bits)
    pad = b'\0' if len(data) % 2 else b''
    body = (b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt +
            b'data' + struct.pack('<I', len(data)) + data + pad)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)


def sample_count(seconds, rate):
    return int(round(seconds * rate))


def normalise(x, peak):
    m = np.max(np.abs(x))
    return x * (peak / m) if m > 0 else x


def edge_fade(x, rate, ms=15.0):
    """Short fades at both ends so the clip starts and stops without a click."""
    n = min(len(x) // 2, int(rate * ms / 1000.0))
    if n > 0:
        ramp = np.linspace(0.0, 1.0, n)
        x[:n] *= ramp
        x[-n:] *= ramp[::-1]
    return x


# ------------------------------------------------------------------ filters

def lowpass(x, rate, cutoff, order=4):
    """Butterworth-shaped low-pass, applied in the frequency domain."""
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    spec *= 1.0 / np.sqrt(1.0 + (f / cutoff) ** (2 * order))
    return np.fft.irfft(spec, len(x))


def highpass(x, rate, cutoff, order=2):
    spec = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    with np.errstate(divide='ignore'):
        h = 1.0 / np.sqrt(1.0 + (cutoff / np.maximum(f, 1e-9)) ** (2 * order))
    spec *= h
    return np.fft.irfft(spec, len(x))


def smooth_noise(rng, n, rate, changes_per_second):
    """A slowly wandering random curve around 0 (roughly -1..1)."""
    return normalise(lowpass(rng.standard_normal(n), rate, changes_per_second, 2), 1.0)


# ------------------------------------------------------------------ thunder

def thunder(seed, seconds, rate=22050):
    rng = np.random.default_rng(seed)
    n = sample_count(seconds, rate)
    t = np.arange(n) / rate
    onset = 0.04 + 0.03 * rng.random()

    # The crack: a burst of broadband noise, bright at first, with a few
    # crackles just after it.
    crack = np.zeros(n)
    since = np.maximum(t - onset, 0.0)
    burst = np.where(t >= onset,
                     (1.0 - np.exp(-since / 0.0015)) * np.exp(-since / 0.045), 0.0)
    crack += highpass(rng.standard_normal(n), rate, 300.0) * burst
    for _ in range(rng.integers(3, 7)):
        at = onset + 0.03 + 0.35 * rng.random()
        s = np.maximum(t - at, 0.0)
        env = np.where(t >= at, (1.0 - np.exp(-s / 0.001)) * np.exp(-s / (0.01 + 0.03 * rng.random())), 0.0)
        crack += (0.3 + 0.5 * rng.random()) * rng.standard_normal(n) * env
    crack = lowpass(crack, rate, 5000.0, 2)

    # The rumble: noise in a mid band (darker than the crack) and a deep
    # band. Rolls are swells at random moments, getting weaker; a slow
    # random curve makes the level wander.
    mid = normalise(lowpass(highpass(rng.standard_normal(n), rate, 60.0), rate, 450.0), 1.0)
    deep = normalise(lowpass(rng.standard_normal(n), rate, 110.0), 1.0)
    rolls = np.zeros(n)
    count = rng.integers(5, 8)
    for i in range(count):
        at = onset + 0.1 + (seconds * 0.6) * (i + rng.random()) / count
        rise = 0.15 + 0.35 * rng.random()
        fall = 0.5 + 1.2 * rng.random()
        s = t - at
        env = np.where(s < 0, np.exp(np.minimum(s, 0.0) / (rise / 3.0)), np.exp(-np.maximum(s, 0.0) / fall))
        rolls += (0.55 + 0.45 * rng.random()) * (0.85 ** i) * env
    rolls = normalise(rolls, 1.0)
    wander = 1.0 + 0.35 * smooth_noise(rng, n, rate, 3.0)
    after = np.maximum(t - onset, 0.0)
    start = np.where(t >= onset, 1.0 - np.exp(-after / 0.08), 0.0)
    rumble = start * rolls * wander * (0.75 * mid * np.exp(-after / 1.8) +
                                       1.0 * deep * np.exp(-after / 3.6))

    x = normalise(crack, 1.0) + 0.75 * normalise(rumble, 1.0)
    # Let the tail die away to silence by the end of the clip.
    tail = np.clip((seconds - 0.1 - t) / 1.0, 0.0, 1.0) ** 2
    return edge_fade(normalise(x * tail, 0.95), rate, 2.0)


# ------------------------------------------------------------------ birds

def tone(freq, rate, harmonics):
    """A tone following the pitch curve freq (Hz per sample), with
    harmonics [(multiple, level)] kept below the band limit."""
    phase = 2.0 * np.pi * np.cumsum(freq) / rate
    top = np.max(freq)
    out = np.zeros(len(freq))
    for k, level in harmonics:
        if k * top < 0.45 * rate:
            out += level * np.sin(k * phase)
    return out


def envelope(n, rate, attack_ms, release_ms):
    env = np.ones(n)
    a = max(1, min(n // 2, int(rate * attack_ms / 1000.0)))
    r = max(1, min(n // 2, int(rate * release_ms / 1000.0)))
    env[:a] = np.sin(np.linspace(0.0, np.pi / 2, a)) ** 2
    env[-r:] = np.cos(np.linspace(0.0, np.pi / 2, r)) ** 2
    return env


def chirp(rng, rate, f0, f1, ms, curve, harmonics):
    """A swept note from f0 to f1; curve > 1 bends the sweep late, < 1 early."""
    n = max(8, int(rate * ms / 1000.0))
    u = np.linspace(0.0, 1.0, n) ** curve
    freq = f0 + (f1 - f0) * u
    freq *= 1.0 + 0.01 * np.sin(2 * np.pi * (70 + 40 * rng.random()) * np.arange(n) / rate)
    return tone(freq, rate, harmonics) * envelope(n, rate, ms * 0.15, ms * 0.35)


def warble(rng, rate, centre, depth, speed, ms, harmonics):
    n = max(8, int(rate * ms / 1000.0))
    tt = np.arange(n) / rate
    freq = centre + depth * np.sin(2 * np.pi * speed * tt + rng.random() * 6.28)
    freq *= np.linspace(1.0, 0.93, n)
    return tone(freq, rate, harmonics) * envelope(n, rate, 12, 30)


def place(out, at_s, rate, piece, level):
    """Mixes piece in at at_s seconds; a piece that would be cut by the end
    of the clip is left out."""
    i = int(at_s * rate)
    if i + len(piece) > len(out) - int(0.02 * rate):
        return
    out[i:i + len(piece)] += level * piece


BIRD_H = [(1, 1.0), (2, 0.28), (3, 0.1), (4, 0.04)]


def bird(seed, seconds, rate, style):
    rng = np.random.default_rng(seed)
    n = sample_count(seconds, rate)
    out = np.zeros(n)
    top = 0.42 * rate  # keep the fundamental well inside the band
    # At 11,025 Hz a lower-voiced bird keeps its second harmonic in the band.
    scale = 1.0 if rate >= 22050 else 0.65
    t = 0.06 + 0.05 * rng.random()
    end = seconds - 0.08

    def f(hz):
        return min(hz * scale, top)

    if style == 'chirps':  # a run of rising-then-falling chirps
        while t < end - 0.12:
            base = 2600 + 900 * rng.random()
            ms = 70 + 50 * rng.random()
            place(out, t, rate, chirp(rng, rate, f(base * 0.75), f(base * 1.35), ms, 0.6, BIRD_H), 0.9)
            place(out, t + ms / 1000 + 0.01, rate,
                  chirp(rng, rate, f(base * 1.3), f(base * 0.9), ms * 0.6, 1.5, BIRD_H), 0.6)
            t += ms / 1000 + 0.12 + 0.15 * rng.random()
    elif style == 'trill':  # one long trill that slows and falls
        k = 0
        while t < end - 0.05:
            gap = 0.045 + 0.002 * k
            base = f(3400 - 25 * k)
            place(out, t, rate, chirp(rng, rate, base, base * 0.72, 32, 1.0, BIRD_H), 0.8 - 0.012 * k)
            t += gap
            k += 1
    elif style == 'phrases':  # whistle, pause, trill, pause, chirps
        while t < end - 0.3:
            place(out, t, rate, chirp(rng, rate, f(1800), f(2600), 260, 0.4, BIRD_H), 0.8)
            t += 0.33
            for _ in range(rng.integers(6, 10)):
                place(out, t, rate, chirp(rng, rate, f(3600), f(2500), 28, 1.0, BIRD_H), 0.7)
                t += 0.05
            t += 0.35 + 0.3 * rng.random()
            for _ in range(rng.integers(2, 4)):
                place(out, t, rate, chirp(rng, rate, f(2200), f(3800), 60, 2.0, BIRD_H), 0.75)
                t += 0.11
            t += 0.4 + 0.3 * rng.random()
    elif style == 'warble':  # a warbling song broken into short bursts
        while t < end - 0.1:
            ms = 140 + 160 * rng.random()
            place(out, t, rate, warble(rng, rate, 3000 + 600 * rng.random(), 450, 28 + 12 * rng.random(),
                                       ms, BIRD_H), 0.85)
            t += ms / 1000 + 0.05 + 0.08 * rng.random()
    elif style == 'call':  # two-note calls, the second lower
        while t < end - 0.4:
            place(out, t, rate, chirp(rng, rate, f(4200), f(3900), 150, 1.0, BIRD_H), 0.9)
            place(out, t + 0.19, rate, chirp(rng, rate, f(3300), f(2700), 210, 1.4, BIRD_H), 0.85)
            t += 0.6 + 0.25 * rng.random()
    else:  # 'dawn': a slow, varied song of chirps and short trills
        while t < end - 0.25:
            if rng.random() < 0.5:
                a, b = 2000 + 1500 * rng.random(), 2000 + 1500 * rng.random()
                place(out, t, rate, chirp(rng, rate, f(a), f(b), 90 + 80 * rng.random(), 0.5 + rng.random(),
                                          BIRD_H), 0.85)
                t += 0.22 + 0.2 * rng.random()
            else:
                base = 3000 + 800 * rng.random()
                for _ in range(rng.integers(4, 8)):
                    place(out, t, rate, chirp(rng, rate, f(base), f(base * 0.8), 25, 1.0, BIRD_H), 0.7)
                    t += 0.045
                t += 0.25 + 0.25 * rng.random()
    return edge_fade(normalise(out, 0.9), rate, 5.0)


# ------------------------------------------------------------------ the set

# name, seconds, rate, bits, generator
SOUNDS = [
    ('thunder1.wav', 8.10, 22050, 8, lambda s, r: thunder(11, s, r)),
    ('thunder2.wav', 8.20, 22050, 8, lambda s, r: thunder(23, s, r)),
    ('bird1.wav', 1.85, 22050, 8, lambda s, r: bird(101, s, r, 'chirps')),
    ('bird2.wav', 1.48, 11025, 8, lambda s, r: bird(102, s, r, 'trill')),
    ('bird3.wav', 3.33, 11025, 8, lambda s, r: bird(103, s, r, 'phrases')),
    ('bird4.wav', 1.69, 22050, 16, lambda s, r: bird(104, s, r, 'warble')),
    ('bird5.wav', 2.23, 22050, 8, lambda s, r: bird(105, s, r, 'call')),
    ('bird6.wav', 3.84, 11025, 8, lambda s, r: bird(106, s, r, 'dawn')),
]


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data')
    os.makedirs(out_dir, exist_ok=True)
    for name, seconds, rate, bits, make in SOUNDS:
        x = make(seconds, rate)
        assert len(x) == sample_count(seconds, rate)
        write_wave(os.path.join(out_dir, name), x, rate, bits)
        print(f'{name}: {len(x)} samples, {rate} Hz, {bits}-bit, {len(x) / rate:.3f} s')


if __name__ == '__main__':
    main()
