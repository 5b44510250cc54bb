#!/usr/bin/python3
"""Draws the program icon: rings of ripples spreading on dark water, with a
drop falling into their centre. Writes assets/data/rainpond.ico (16, 24, 32,
48, 64 and 256 pixels). Run again after changing the drawing; the output is
deterministic.

With --hicolor DIR it writes the same sizes as PNG files laid out like the
freedesktop icon theme instead (DIR/48x48/apps/rainpond.png, ...), for the
Linux package."""
import io
import math
import struct
import sys
from pathlib import Path

import numpy as np
from PIL import Image

SIZES = (16, 24, 32, 48, 64, 256)


def draw(size: int) -> Image.Image:
    # Work at 4x and shrink, for smooth edges.
    n = size * 4
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    cx, cy = n * 0.5, n * 0.56
    # Water: a rounded square, deep blue at the bottom, lighter at the top.
    half = n * 0.47
    corner = n * 0.16
    dx = np.maximum(np.abs(x - n * 0.5) - (half - corner), 0)
    dy = np.maximum(np.abs(y - n * 0.5) - (half - corner), 0)
    inside = np.hypot(dx, dy) <= corner
    t = y / n
    r = 20 + 40 * (1 - t)
    g = 70 + 90 * (1 - t)
    b = 130 + 100 * (1 - t)
    # Ripples: rings around the drop's landing point, fading outwards; the
    # vertical squash makes the surface look seen at an angle.
    d = np.hypot((x - cx) / 1.0, (y - cy) / 0.55) / n
    wave = np.cos(d * 2 * math.pi * 3.2) * np.exp(-d * 1.6)
    ring = np.clip(wave, 0, 1) ** 2 * (d > 0.03)
    r = r + 200 * ring
    g = g + 170 * ring
    b = b + 110 * ring
    # The drop above the rings.
    ddx = (x - cx) / (n * 0.06)
    ddy = (y - (cy - n * 0.30)) / (n * 0.09)
    drop = (ddx * ddx + ddy * ddy) <= 1.0
    tip = (np.abs(x - cx) < (n * 0.06) * np.clip(((cy - n * 0.30) - y) / (n * 0.12) * -1 + 1, 0, 1)) & (
        y < cy - n * 0.30) & (y > cy - n * 0.42)
    drop = drop | tip
    r = np.where(drop, 215, r)
    g = np.where(drop, 240, g)
    b = np.where(drop, 255, b)
    rgba = np.zeros((n, n, 4), np.float64)
    rgba[..., 0] = np.clip(r, 0, 255)
    rgba[..., 1] = np.clip(g, 0, 255)
    rgba[..., 2] = np.clip(b, 0, 255)
    rgba[..., 3] = np.where(inside, 255, 0)
    big = Image.fromarray(rgba.astype(np.uint8), "RGBA")
    return big.resize((size, size), Image.LANCZOS)


def bmp_entry(img: Image.Image) -> bytes:
    """A classic 32-bit DIB icon image (BGRA, bottom-up, AND mask)."""
    w, h = img.size
    px = np.asarray(img, np.uint8)
    bgra = px[::-1, :, [2, 1, 0, 3]].tobytes()
    mask_stride = ((w + 31) // 32) * 4
    mask = bytearray(mask_stride * h)
    alpha = px[::-1, :, 3]
    for row in range(h):
        for col in range(w):
            if alpha[row, col] == 0:
                mask[row * mask_stride + col // 8] |= 0x80 >> (col % 8)
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(bgra) + len(mask), 0, 0, 0, 0)
    return header + bgra + bytes(mask)


def png_entry(img: Image.Image) -> bytes:
    out = io.BytesIO()
    img.save(out, "PNG", optimize=True)
    return out.getvalue()


def write_hicolor(root: Path) -> None:
    for s in SIZES:
        folder = root / f"{s}x{s}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        # No time stamp or other varying chunk: the package is reproducible.
        draw(s).save(folder / "rainpond.png", "PNG", optimize=True)


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(Path(sys.argv[2]))
        return 0
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "data" / "rainpond.ico"
    images = []
    for s in SIZES:
        img = draw(s)
        images.append((s, png_entry(img) if s >= 256 else bmp_entry(img)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    dirs = b""
    body = b""
    for s, data in images:
        dirs += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    out.write_bytes(head + dirs + body)
    print(f"{out}: {len(head + dirs + body)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
