#!/usr/bin/env python3
"""Draws CORVANE's window icon (the same picture as page/assets/corvane-icon.svg):
an off-white rounded square, a dark crescent and a small amber dot. Writes the
raw 32 x 32 RGBA default window icon and the PNG sizes into context/icons.
The results are committed; run this only to change them."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "icons")

PAPER = (0xFA, 0xFA, 0xF8)
INK = (0x1C, 0x1C, 0x1E)
AMBER = (0xE0, 0xA3, 0x2E)


def colour_at(x, y):
    """Colour of the 512-unit picture at (x, y), or None where it is transparent."""
    r = 114.0
    cx = min(max(x, r), 512 - r)
    cy = min(max(y, r), 512 - r)
    if not (0 <= x <= 512 and 0 <= y <= 512) or (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    if (x - 360) ** 2 + (y - 168) ** 2 <= 36 * 36:
        return AMBER
    if (x - 250) ** 2 + (y - 256) ** 2 <= 172 * 172 and (x - 348) ** 2 + (y - 206) ** 2 > 150 * 150:
        return INK
    return PAPER


def render(size, samples=8):
    scale = 512.0 / size
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            n = samples * samples
            if covered == 0:
                out += bytes(4)
            else:
                out += bytes(round(acc[i] / covered) for i in range(3)) + bytes([round(255 * covered / n)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    icon32 = render(32)
    assert len(icon32) == 4096
    with open(os.path.join(OUT, "window-icon-32x32.rgba"), "wb") as f:
        f.write(icon32)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png(size, icon32 if size == 32 else render(size, 4)))


if __name__ == "__main__":
    main()
