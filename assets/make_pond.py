#!/usr/bin/python3
"""Draws the built-in background: the floor of a shallow pond seen through
clear water (sand, pebbles, a few fallen leaves, caustic light).

    /usr/bin/python3 assets/make_pond.py [OUT.jpg]

Writes assets/data/pond.jpg by default: 800x600, three colour components,
progressive JPEG. Deterministic: the same packages give the same file.
Needs python3-numpy and python3-pil (Debian packages).
"""

import os
import sys

import numpy as np
from PIL import Image

W, H = 800, 600
SS = 2  # supersampling for smooth edges
SEED = 20240611


def value_noise(rng, w, h, cells, octaves=5, persistence=0.5):
    """Fractal noise in 0..1 from random grids enlarged bicubically."""
    total = np.zeros((h, w), np.float32)
    amp, norm = 1.0, 0.0
    for o in range(octaves):
        n = cells * (2 ** o)
        gw, gh = max(2, n), max(2, int(n * h / w))
        grid = (rng.random_sample((gh, gw)) * 255).astype(np.uint8)
        img = Image.fromarray(grid, "L").resize((w, h), Image.BICUBIC)
        total += amp * (np.asarray(img, np.float32) / 255.0)
        norm += amp
        amp *= persistence
    return total / norm


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def blur(a, radius):
    """Soft blur of a float field (via a small enlarge of a shrunk copy)."""
    h, w = a.shape
    f = max(1, int(radius))
    small = Image.fromarray(a.astype(np.float32), "F").resize(
        (max(1, w // f), max(1, h // f)), Image.BILINEAR)
    return np.asarray(small.resize((w, h), Image.BICUBIC), np.float32)


def sand(rng, w, h):
    big = value_noise(rng, w, h, 3, octaves=4)
    fine = value_noise(rng, w, h, 40, octaves=3)
    grain = rng.random_sample((h, w)).astype(np.float32)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    warp = value_noise(rng, w, h, 4, octaves=3)
    ripples = np.sin((xx * 0.35 + yy * 0.9) / (14.0 * SS) + warp * 9.0)
    shade = 0.82 + 0.22 * big + 0.06 * fine + 0.05 * (grain - 0.5) + 0.035 * ripples
    base = np.array([0.86, 0.74, 0.52], np.float32)
    # darker, greener patches where silt settles
    silt = smoothstep(0.55, 0.8, value_noise(rng, w, h, 5, octaves=4))
    silt_col = np.array([0.45, 0.47, 0.33], np.float32)
    col = base[None, None, :] * (1 - silt[..., None] * 0.4) + silt_col * silt[..., None] * 0.4
    return col * shade[..., None]


def light_dir():
    v = np.array([-0.5, -0.6, 0.62], np.float32)
    return v / np.linalg.norm(v)


def pebble_palette(rng):
    palettes = [
        (0.58, 0.54, 0.48), (0.44, 0.40, 0.36), (0.66, 0.56, 0.44),
        (0.56, 0.42, 0.32), (0.74, 0.68, 0.58), (0.38, 0.37, 0.36),
        (0.64, 0.48, 0.34), (0.50, 0.50, 0.45), (0.80, 0.74, 0.64),
        (0.52, 0.34, 0.28), (0.70, 0.60, 0.40),
    ]
    c = np.array(palettes[rng.randint(len(palettes))], np.float32)
    return np.clip(c * (0.85 + 0.3 * rng.random_sample()), 0, 1)


def draw_pebbles(rng, img, count):
    h, w, _ = img.shape
    L = light_dir()
    placed = []
    shadow = np.zeros((h, w), np.float32)
    layers = []
    tries = 0
    while len(placed) < count and tries < count * 40:
        tries += 1
        r = (6 + 30 * rng.random_sample() ** 2.2) * SS
        cx, cy = rng.random_sample() * w, rng.random_sample() * h
        # pebbles gather in a few loose drifts
        drift = np.sin(cx / w * 5.0 + 1.3) * np.cos(cy / h * 4.0 - 0.7)
        if drift < -0.2 and rng.random_sample() < 0.75:
            continue
        if any((cx - px) ** 2 + (cy - py) ** 2 < (0.8 * (r + pr)) ** 2 for px, py, pr in placed):
            continue
        placed.append((cx, cy, r))
        layers.append((cx, cy, r))

    grain = value_noise(rng, w, h, 90, octaves=2)
    for cx, cy, r in layers:
        ax = r * (1.0 + 0.45 * rng.random_sample())
        ay = r * (0.6 + 0.3 * rng.random_sample())
        ang = rng.random_sample() * np.pi
        harm = rng.normal(0, 0.05, 4)
        phase = rng.random_sample(4) * 2 * np.pi
        pad = int(ax * 1.4) + 6 * SS
        x0, x1 = int(max(0, cx - pad)), int(min(w, cx + pad))
        y0, y1 = int(max(0, cy - pad)), int(min(h, cy + pad))
        if x1 <= x0 or y1 <= y0:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        dx, dy = xx - cx, yy - cy
        ca, sa = np.cos(ang), np.sin(ang)
        u = (dx * ca + dy * sa) / ax
        v = (-dx * sa + dy * ca) / ay
        theta = np.arctan2(v, u)
        wobble = 1.0 + sum(harm[k] * np.sin((k + 2) * theta + phase[k]) for k in range(4))
        d = np.sqrt(u * u + v * v) / wobble
        inside = d < 1.0
        # soft shadow, down and to the right
        sdx, sdy = dx - 0.35 * r, dy - 0.45 * r
        su = (sdx * ca + sdy * sa) / (ax * 1.08)
        sv = (-sdx * sa + sdy * ca) / (ay * 1.08)
        sd = np.sqrt(su * su + sv * sv)
        shadow[y0:y1, x0:x1] = np.maximum(shadow[y0:y1, x0:x1], (1 - smoothstep(0.7, 1.25, sd)) * 0.55)
        if not inside.any():
            continue
        # dome height and its normal
        hz = np.sqrt(np.clip(1 - d * d, 0, 1)) ** 0.7
        gx = np.gradient(hz, axis=1) * r * 0.9
        gy = np.gradient(hz, axis=0) * r * 0.9
        n = np.stack([-gx, -gy, np.ones_like(hz)], -1)
        n /= np.linalg.norm(n, axis=-1, keepdims=True)
        diff = np.clip(n @ L, 0, 1)
        spec = np.clip(n @ np.array([-0.3, -0.4, 0.87], np.float32), 0, 1) ** 18
        base = pebble_palette(rng)
        speck = grain[y0:y1, x0:x1]
        col = base[None, None, :] * (0.85 + 0.3 * speck[..., None])
        if rng.random_sample() < 0.15:  # a quartz vein
            off = rng.normal(0, 0.3)
            band = (1 - smoothstep(0.0, 0.08, np.abs(u * 0.6 + v * 0.8 - off))) * 0.18
            col = col + band[..., None]
        shade = 0.35 + 0.85 * diff
        col = col * shade[..., None] + 0.25 * spec[..., None]
        alpha = 1 - smoothstep(0.93, 1.0, d)
        region = img[y0:y1, x0:x1]
        region[:] = region * (1 - alpha[..., None]) + col * alpha[..., None]
    return shadow


def leaf_shape(u, v, width):
    """Inside test for a leaf along u in -1..1 (tip at +1), v across."""
    t = (u + 1) / 2
    half = width * np.maximum(np.sin(np.pi * np.clip(t, 0, 1)), 0) ** 0.85 * (1 - 0.25 * t)
    return half


def draw_leaves(rng, img, count):
    h, w, _ = img.shape
    L = light_dir()
    shadow = np.zeros((h, w), np.float32)
    palette = [(0.78, 0.36, 0.10), (0.85, 0.55, 0.12), (0.62, 0.20, 0.08),
               (0.70, 0.62, 0.18), (0.45, 0.30, 0.12), (0.80, 0.45, 0.16)]
    for _ in range(count):
        length = (38 + 40 * rng.random_sample()) * SS
        width = 0.28 + 0.16 * rng.random_sample()
        cx, cy = rng.random_sample() * w, rng.random_sample() * h
        ang = rng.random_sample() * 2 * np.pi
        curl = rng.normal(0, 0.06)
        pad = int(length * 1.3)
        x0, x1 = int(max(0, cx - pad)), int(min(w, cx + pad))
        y0, y1 = int(max(0, cy - pad)), int(min(h, cy + pad))
        if x1 <= x0 or y1 <= y0:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float32)
        dx, dy = xx - cx, yy - cy
        ca, sa = np.cos(ang), np.sin(ang)
        u = (dx * ca + dy * sa) / length
        v = (-dx * sa + dy * ca) / length
        v = v - curl * u * u  # a slight bend
        half = leaf_shape(u, v, width)
        edge = np.abs(v) / np.maximum(half, 1e-3)
        inside = (u > -1) & (u < 1) & (edge < 1)
        # stem
        stem = (u < -0.95) & (u > -1.25) & (np.abs(v) < 0.018)
        # shadow
        su, sv = u - 0.18, v - 0.1
        sh = leaf_shape(su, sv, width)
        sedge = np.abs(sv) / np.maximum(sh, 1e-3)
        sin_ = (su > -1) & (su < 1)
        shadow[y0:y1, x0:x1] = np.maximum(
            shadow[y0:y1, x0:x1], np.where(sin_, (1 - smoothstep(0.6, 1.4, sedge)) * 0.4, 0))
        if not (inside.any() or stem.any()):
            continue
        base = np.array(palette[rng.randint(len(palette))], np.float32)
        base = np.clip(base * (0.85 + 0.3 * rng.random_sample()), 0, 1)
        # midrib and veins
        rib = 1 - smoothstep(0.0, 0.02, np.abs(v))
        vein_phase = (u * 9.0 - np.abs(v) * 14.0)
        veins = (1 - smoothstep(0.0, 0.12, np.abs(np.sin(vein_phase * np.pi)))) * (np.abs(v) < half * 0.9)
        blotch = value_noise(rng, x1 - x0, y1 - y0, 6, octaves=3)
        col = base[None, None, :] * (0.8 + 0.4 * blotch[..., None])
        col = col * (1 - 0.25 * veins[..., None]) * (1 - 0.35 * rib[..., None])
        # a gentle fold along the midrib for light and shade
        tilt = np.sign(v) * 0.5
        nrm = np.stack([tilt * -sa, tilt * ca, np.ones_like(v)], -1)
        nrm /= np.linalg.norm(nrm, axis=-1, keepdims=True)
        diff = np.clip(nrm @ L, 0, 1)
        col = col * (0.55 + 0.6 * diff[..., None])
        alpha = np.where(inside, 1 - smoothstep(0.9, 1.0, edge), 0.0) * 0.95
        alpha = np.maximum(alpha, stem * 0.9)
        region = img[y0:y1, x0:x1]
        region[:] = region * (1 - alpha[..., None]) + col * alpha[..., None]
    return shadow


def worley_edges(rng, w, h, cell):
    """Distance to the nearest cell border of a jittered-grid Voronoi
    diagram (second nearest minus nearest feature point), in pixels."""
    gw, gh = w // cell + 3, h // cell + 3
    pts = (np.stack(np.mgrid[-1:gh - 1, -1:gw - 1][::-1], -1) + rng.random_sample((gh, gw, 2))) * cell
    warp_x = (value_noise(rng, w, h, 4, octaves=3) - 0.5) * cell * 1.3
    warp_y = (value_noise(rng, w, h, 4, octaves=3) - 0.5) * cell * 1.3
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    xx += warp_x
    yy += warp_y
    ci = np.clip((xx // cell).astype(int) + 1, 1, gw - 2)
    cj = np.clip((yy // cell).astype(int) + 1, 1, gh - 2)
    f1 = np.full((h, w), 1e9, np.float32)
    f2 = np.full((h, w), 1e9, np.float32)
    for dj in (-1, 0, 1):
        for di in (-1, 0, 1):
            p = pts[cj + dj, ci + di]
            d = np.hypot(p[..., 0] - xx, p[..., 1] - yy)
            f2 = np.where(d < f1, f1, np.minimum(f2, d))
            f1 = np.minimum(f1, d)
    return f2 - f1


def caustics(rng, w, h):
    out = np.zeros((h, w), np.float32)
    for cell, weight in ((64 * SS, 1.0), (38 * SS, 0.6)):
        e = worley_edges(rng, w, h, cell)
        out = np.maximum(out, weight * (1 - smoothstep(0.0, 0.11 * cell, e)) ** 2)
    fade = smoothstep(0.25, 0.75, value_noise(rng, w, h, 3, octaves=3))
    return blur(out, 2 * SS) * (0.25 + 0.75 * fade)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "data", "pond.jpg")
    w, h = W * SS, H * SS
    rng = np.random.RandomState(SEED)
    img = sand(rng, w, h)
    # Each layer is drawn twice from the same random state: once on a
    # scratch copy to get its shadow, which darkens the floor first, then
    # for real on top of that shadow.
    state = rng.get_state()
    tmp = img.copy()
    shadow = draw_pebbles(rng, tmp, 150)
    img *= (1 - blur(shadow, 3 * SS))[..., None]
    rng.set_state(state)
    draw_pebbles(rng, img, 150)
    state = rng.get_state()
    tmp = img.copy()
    lshadow = draw_leaves(rng, tmp, 11)
    img *= (1 - blur(lshadow, 4 * SS))[..., None]
    rng.set_state(state)
    draw_leaves(rng, img, 11)

    # light through the waves, then the colour of the water
    img += caustics(rng, w, h)[..., None] * np.array([0.22, 0.25, 0.21], np.float32)
    water = np.array([0.74, 0.90, 0.90], np.float32)
    img = img * water + np.array([0.00, 0.04, 0.05], np.float32)
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    r2 = ((xx / w - 0.5) ** 2 + (yy / h - 0.5) ** 2) / 0.5
    img *= (1 - 0.28 * r2)[..., None]

    rgb = (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)
    pic = Image.fromarray(rgb, "RGB").resize((W, H), Image.LANCZOS)
    pic.save(out, "JPEG", quality=88, progressive=True, optimize=True, subsampling=2)
    print(f"wrote {out} ({os.path.getsize(out)} bytes)")


if __name__ == "__main__":
    main()
