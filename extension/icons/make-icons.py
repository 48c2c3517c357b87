#!/usr/bin/python3
"""Draws the toolbar icons of the extension's states as PNG files (no image library needed).

Usage: make-icons.py <output folder>
Writes <state>-<size>.png for the states connected (blue, the download arrow), down (grey, the arrow:
Brellin is not running) and paused (amber, two bars: capture paused) at 16, 32, 48 and 128 pixels.
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 128)
COLOURS = {"connected": (26, 115, 232), "down": (128, 134, 139), "paused": (227, 151, 0)}
SAMPLES = 4


def inside_circle(x, y):
    return (x - 0.5) ** 2 + (y - 0.5) ** 2 <= 0.47 ** 2


def inside_arrow(x, y):
    """A download arrow: a shaft, a head and a base line, in the unit square."""
    shaft = 0.43 <= x <= 0.57 and 0.20 <= y <= 0.55
    head = y >= 0.45 and y <= 0.70 and abs(x - 0.5) <= (0.70 - y) * 1.05
    base = 0.28 <= x <= 0.72 and 0.74 <= y <= 0.81
    return shaft or head or base


def inside_bars(x, y):
    return 0.24 <= y <= 0.76 and (0.31 <= x <= 0.44 or 0.56 <= x <= 0.69)


def pixels(state, size):
    colour = COLOURS[state]
    mark = inside_bars if state == "paused" else inside_arrow
    rows = []
    for row in range(size):
        line = bytearray([0])  # filter type: none
        for column in range(size):
            disc = 0
            symbol = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (column + (sx + 0.5) / SAMPLES) / size
                    y = (row + (sy + 0.5) / SAMPLES) / size
                    if inside_circle(x, y):
                        disc += 1
                        if mark(x, y):
                            symbol += 1
            total = SAMPLES * SAMPLES
            alpha = disc / total
            white = symbol / disc if disc else 0
            rgb = [round(c * (1 - white) + 255 * white) for c in colour]
            line += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(line))
    return b"".join(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for state in COLOURS:
        for size in SIZES:
            with open(os.path.join(folder, "%s-%d.png" % (state, size)), "wb") as out:
                out.write(png(size, pixels(state, size)))


if __name__ == "__main__":
    main()
