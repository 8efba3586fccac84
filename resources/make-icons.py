#!/usr/bin/env python3
"""Draws the program's own cursor and icons: HAND-M.CUR (the hand pointer),
drag.ico (the list's drag pointer) and talvorin.png (the window and menu
icon). Run from anywhere; writes beside this script."""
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


def app_icon(size=64):
    """A speech balloon over a slide: dark blue slide, white balloon, waves."""
    px = [[NONE] * size for _ in range(size)]
    blue, light, orange = (28, 62, 120, 255), (236, 242, 250, 255), (240, 140, 30, 255)
    for y in range(6, 46):
        for x in range(4, 60):
            px[y][x] = blue
    for y in range(10, 42):
        for x in range(8, 56):
            px[y][x] = light
    for y in range(46, 58):  # the stand
        for x in range(30, 34):
            px[y][x] = blue
    for x in range(20, 44):
        px[57][x] = blue
        px[58][x] = blue
    cx, cy = 22, 26  # a speaker and sound waves
    for y in range(20, 33):
        for x in range(14, 20):
            px[y][x] = orange
    for y in range(16, 37):
        w = 6 - abs(y - cy) // 2
        for x in range(20, 20 + max(w, 0)):
            px[y][x] = orange
    for r in (10, 16, 22):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx, cx + r + 2):
                d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
                if abs(d - r) < 1.2 and x > cx + r // 3 and 10 <= y < 42 and x < 56:
                    px[y][x] = orange
    return px


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


write("HAND-M.CUR", icon_file(canvas(HAND), 2, hot=(10, 0)))
write("drag.ico", icon_file(canvas(PAGE, dx=8, dy=8), 1))
write("talvorin.png", png(app_icon()))
