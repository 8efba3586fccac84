#!/usr/bin/env python3
"""Draws the program's own cursor and icons: HAND-M.CUR (the hand pointer),
drag.ico (the list's drag pointer), talvorin.png (the window's icon) and the
menu icon in icons/ (PNG at every size the icon theme
uses, and SVG). Run from anywhere; writes beside this script."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# 32 x 32 pointing hand; '#' outline, '.' fill, ' ' transparent.
HAND = """
          ##
         #..#
         #..#
         #..#
         #..#
         #..###
         #..#..###
         #..#..#..##
      ## #..#..#..#.#
     #..##........#..#
     #...#...........#
      #..............#
       #.............#
       #.............#
        #...........#
        #...........#
         #.........#
         #.........#
          #.......#
          #########
"""

# A page with a folded corner and an arrow: the drag pointer.
PAGE = """
#########
#.......##
#.......#.#
#.......####
#..........#
#..........#
#..........#
#..........#
#.......#..#
#.......##.#
#.......#.##
#.......#..#
############
"""

BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
NONE = (0, 0, 0, 0)


def canvas(art, size=32, dx=0, dy=0):
    pixels = [[NONE] * size for _ in range(size)]
    for y, line in enumerate(art.strip("\n").split("\n")):
        for x, c in enumerate(line):
            if c == "#":
                pixels[y + dy][x + dx] = BLACK
            elif c == ".":
                pixels[y + dy][x + dx] = WHITE
    return pixels


def dib(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, size * size * 4, 0, 0, 0, 0)
    rows = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask = b"\0" * (size * 4)  # 1-bit AND mask, rows padded to 4 bytes
    return header + rows + mask


def icon_file(pixels, kind, hot=(0, 0)):
    data = dib(pixels)
    size = len(pixels)
    planes, bits = (hot if kind == 2 else (1, 32))
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, planes, bits, len(data), 6 + 16)
    return struct.pack("<HHH", 0, kind, 1) + entry + data


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The application icon, a speaker with sound waves on a slide on its stand,
# drawn on a 64-unit square: one description for the SVG and for every PNG.
ICON_BLUE, ICON_LIGHT, ICON_ORANGE = (28, 62, 120, 255), (236, 242, 250, 255), (240, 140, 30, 255)
ICON_RECTS = [  # (x0, y0, x1, y1, colour), later ones on top
    (4, 6, 60, 46, ICON_BLUE),       # the slide's frame
    (30, 46, 34, 58, ICON_BLUE),     # the stand
    (20, 57, 44, 59, ICON_BLUE),     # its foot
    (8, 10, 56, 42, ICON_LIGHT),     # the slide
    (14, 20, 20, 33, ICON_ORANGE),   # the speaker's body
]
ICON_CONE = [(20, 15), (27, 26.5), (20, 38)]  # the speaker's cone
WAVE_CENTRE, WAVE_RADII, WAVE_WIDTH, WAVE_ANGLE = (22, 26.5), (10, 16, 22), 2.4, 70.0


def inside_triangle(x, y, corners):
    (ax, ay), (bx, by), (cx, cy) = corners
    sides = [(bx - ax) * (y - ay) - (by - ay) * (x - ax),
             (cx - bx) * (y - by) - (cy - by) * (x - bx),
             (ax - cx) * (y - cy) - (ay - cy) * (x - cx)]
    return all(d >= 0 for d in sides) or all(d <= 0 for d in sides)


def icon_colour(x, y):
    """The icon's colour at (x, y) in icon units."""
    colour = NONE
    for x0, y0, x1, y1, c in ICON_RECTS:
        if x0 <= x < x1 and y0 <= y < y1:
            colour = c
    if inside_triangle(x, y, ICON_CONE):
        colour = ICON_ORANGE
    cx, cy = WAVE_CENTRE
    if 8 <= x < 56 and 10 <= y < 42 and x > cx:
        d = math.hypot(x - cx, y - cy)
        if abs(math.degrees(math.atan2(y - cy, x - cx))) <= WAVE_ANGLE:
            if any(abs(d - r) <= WAVE_WIDTH / 2 for r in WAVE_RADII):
                colour = ICON_ORANGE
    return colour


def app_icon(size=64, samples=4):
    """The icon at `size` pixels, each pixel the mean of samples x samples points."""
    px = []
    for py in range(size):
        row = []
        for pxl in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = icon_colour((pxl + (sx + 0.5) / samples) * 64 / size,
                                    (py + (sy + 0.5) / samples) * 64 / size)
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            a = acc[3]
            n = samples * samples
            row.append((0, 0, 0, 0) if a == 0 else
                       (round(acc[0] / a), round(acc[1] / a), round(acc[2] / a), round(a / n)))
        px.append(row)
    return px


def icon_svg():
    def rgb(c):
        return "#%02x%02x%02x" % c[:3]
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">',
             '  <title>Talvorin</title>',
             '  <clipPath id="slide"><rect x="8" y="10" width="48" height="32"/></clipPath>']
    for x0, y0, x1, y1, c in ICON_RECTS:
        parts.append('  <rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>' % (x0, y0, x1 - x0, y1 - y0, rgb(c)))
    parts.append('  <polygon points="%s" fill="%s"/>' % (" ".join("%g,%g" % p for p in ICON_CONE), rgb(ICON_ORANGE)))
    cx, cy = WAVE_CENTRE
    t = math.radians(WAVE_ANGLE)
    for r in WAVE_RADII:
        parts.append('  <path d="M %.3f %.3f A %g %g 0 0 1 %.3f %.3f" fill="none" stroke="%s" '
                     'stroke-width="%g" clip-path="url(#slide)"/>'
                     % (cx + r * math.cos(t), cy - r * math.sin(t), r, r,
                        cx + r * math.cos(t), cy + r * math.sin(t), rgb(ICON_ORANGE), WAVE_WIDTH))
    parts.append('</svg>')
    return ("\n".join(parts) + "\n").encode()


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


write("HAND-M.CUR", icon_file(canvas(HAND), 2, hot=(10, 0)))
write("drag.ico", icon_file(canvas(PAGE, dx=8, dy=8), 1))
write("talvorin.png", png(app_icon()))
# The desktop's icon theme: every size it looks for, and the scalable one.
for size in (16, 32, 48, 64, 128, 256):
    os.makedirs(os.path.join(HERE, "icons", "%dx%d" % (size, size)), exist_ok=True)
    write(os.path.join("icons", "%dx%d" % (size, size), "talvorin.png"), png(app_icon(size)))
write(os.path.join("icons", "talvorin.svg"), icon_svg())
