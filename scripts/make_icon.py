#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws the LARKSPAN icon: a larkspur spike (violet florets on a green stem)
beside a red recording dot, at every size of resources/icon-sizes.txt, into resources/.

Plain Python (zlib only), so the pictures can be drawn again anywhere:
    scripts/make_icon.py
"""
import os
import struct
import zlib

SUPERSAMPLE = 8


def sizes():
    """The sizes of resources/icon-sizes.txt, the one list of them."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icon-sizes.txt")
    with open(path) as f:
        return [int(n) for line in f if not line.startswith("#") for n in line.split()]


STEM = (46, 125, 50)
FLORET = (94, 53, 177)
FLORET_LIGHT = (149, 117, 205)
RECORD = (211, 47, 47)
RECORD_RIM = (255, 255, 255)


def shapes():
    """The picture on a unit square, drawn in order: (kind, geometry, colour)."""
    items = [("rect", (0.33, 0.30, 0.41, 0.99), STEM),
             ("circle", (0.24, 0.86, 0.10), STEM),
             ("circle", (0.50, 0.90, 0.08), STEM)]
    # Florets up the spike, smaller towards the tip.
    for i, (y, r) in enumerate([(0.66, 0.14), (0.49, 0.13), (0.34, 0.11), (0.21, 0.09)]):
        x = 0.37 + (0.04 if i % 2 else -0.04)
        items.append(("circle", (x, y, r), FLORET))
        items.append(("circle", (x - r * 0.3, y - r * 0.3, r * 0.4), FLORET_LIGHT))
    items.append(("circle", (0.37, 0.09, 0.06), FLORET))
    # The recording dot with a white rim, so it reads on any panel colour.
    items.append(("circle", (0.74, 0.74, 0.25), RECORD_RIM))
    items.append(("circle", (0.74, 0.74, 0.19), RECORD))
    return items


def colour_at(x, y):
    colour = None
    for kind, g, c in shapes():
        if kind == "rect":
            inside = g[0] <= x <= g[2] and g[1] <= y <= g[3]
        else:
            inside = (x - g[0]) ** 2 + (y - g[1]) ** 2 <= g[2] ** 2
        if inside:
            colour = c
    return colour


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row += bytes([r // a, g // a, b // a, 255 * a // (n * n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(out, exist_ok=True)
    for size in sizes():
        with open(os.path.join(out, "larkspan-%d.png" % size), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
