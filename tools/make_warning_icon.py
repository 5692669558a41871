#!/usr/bin/env python3
"""Draws the updater's warning icon and writes it as a PNG.

The icon is a yellow warning triangle with rounded corners, a black border and
a black exclamation mark on a transparent background, 56 x 55 pixels, RGBA.
Edges are anti-aliased by supersampling every pixel on a regular grid.

Only the standard library is used (zlib + struct), so the icon can be rebuilt
anywhere:  python3 tools/make_warning_icon.py updater/data/warning.png
The output is deterministic: the same script always writes the same bytes.
"""

import math
import struct
import sys
import zlib

WIDTH = 56
HEIGHT = 55
SUPERSAMPLE = 6                      # samples per pixel along each axis

YELLOW = (225, 208, 64)
BLACK = (0, 0, 0)

# Core triangle; the painted shapes are offsets of it, which rounds the corners.
APEX = (28.0, 5.0)
BASE_LEFT = (3.5, 50.5)
BASE_RIGHT = (52.5, 50.5)
OUTER_OFFSET = 2.5                   # outer edge of the black border
BORDER_WIDTH = 3.5                   # black border, measured inwards

# Exclamation mark: a bar that narrows downwards, and a round dot.
CENTRE_X = 28.0
BAR_TOP, BAR_BOTTOM = 18.0, 37.0
BAR_HALF_TOP, BAR_HALF_BOTTOM = 3.2, 1.9
DOT_CENTRE_Y, DOT_RADIUS = 43.0, 2.9

PIXELS_PER_METRE = 2835              # 72 dpi
TEXT_CHUNKS = (("Software", "make_warning_icon.py"),
               ("Creation Time", "2026-12-15T00:00:00Z"))


def segment_distance(p, a, b):
    ax, ay = a
    bx, by = b
    px, py = p
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_triangle(p, a, b, c):
    def side(u, v):
        return (v[0] - u[0]) * (p[1] - u[1]) - (v[1] - u[1]) * (p[0] - u[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def triangle_signed_distance(p):
    """Distance to the core triangle's outline, negative inside."""
    d = min(segment_distance(p, APEX, BASE_LEFT),
            segment_distance(p, BASE_LEFT, BASE_RIGHT),
            segment_distance(p, BASE_RIGHT, APEX))
    return -d if inside_triangle(p, APEX, BASE_LEFT, BASE_RIGHT) else d


def in_exclamation_mark(p):
    x, y = p
    if BAR_TOP <= y <= BAR_BOTTOM:
        t = (y - BAR_TOP) / (BAR_BOTTOM - BAR_TOP)
        half = BAR_HALF_TOP + t * (BAR_HALF_BOTTOM - BAR_HALF_TOP)
        if abs(x - CENTRE_X) <= half:
            return True
    # round the top of the bar
    if y < BAR_TOP and math.hypot(x - CENTRE_X, y - BAR_TOP) <= BAR_HALF_TOP:
        return True
    return math.hypot(x - CENTRE_X, y - DOT_CENTRE_Y) <= DOT_RADIUS


def sample(p):
    """Colour of one sample point, or None where the icon is transparent."""
    d = triangle_signed_distance(p)
    if d > OUTER_OFFSET:
        return None
    if d > OUTER_OFFSET - BORDER_WIDTH or in_exclamation_mark(p):
        return BLACK
    return YELLOW


def render():
    rows = []
    count = SUPERSAMPLE * SUPERSAMPLE
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            red = green = blue = covered = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    colour = sample((x + (sx + 0.5) / SUPERSAMPLE,
                                     y + (sy + 0.5) / SUPERSAMPLE))
                    if colour is not None:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        covered += 1
            if covered == 0:
                row += bytes(4)
            else:
                # straight (not premultiplied) alpha, as PNG stores it
                row += bytes((round(red / covered), round(green / covered),
                              round(blue / covered), round(255 * covered / count)))
        rows.append(bytes(row))
    return rows


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    """Per row, the PNG filter with the smallest sum of absolute residuals."""
    bpp = 4
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            filtered = bytearray()
            for i, value in enumerate(row):
                left = row[i - bpp] if i >= bpp else 0
                up = previous[i]
                up_left = previous[i - bpp] if i >= bpp else 0
                predictor = (0, left, up, (left + up) // 2, paeth(left, up, up_left))[kind]
                filtered.append((value - predictor) & 0xFF)
            cost = sum(v if v < 128 else 256 - v for v in filtered)
            candidates.append((cost, kind, filtered))
        _, kind, filtered = min(candidates)
        out.append(kind)
        out += filtered
        previous = row
    return bytes(out)


def encode_png(rows):
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)   # 8-bit RGBA, no interlace
    sbit = bytes((8, 8, 8, 8))
    phys = struct.pack(">IIB", PIXELS_PER_METRE, PIXELS_PER_METRE, 1)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"sBIT", sbit) + chunk(b"pHYs", phys)
    for keyword, text in TEXT_CHUNKS:
        png += chunk(b"tEXt", keyword.encode("latin-1") + b"\0" + text.encode("latin-1"))
    png += chunk(b"IDAT", zlib.compress(filter_rows(rows), 9))
    png += chunk(b"IEND", b"")
    return png


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_warning_icon.py OUTPUT.png\n")
        return 2
    with open(sys.argv[1], "wb") as f:
        f.write(encode_png(render()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
