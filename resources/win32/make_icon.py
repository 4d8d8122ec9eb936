#!/usr/bin/env python3
"""Draws the program icon, a floppy disk, at every size the icon group holds and writes
quorvex.ico: 16 to 64 pixels as 32-bit bitmaps, 256 as PNG. The same shapes as the
program's PNG icons (resources/icons), drawn here at any size. Run it again after a change:
    python3 resources/win32/make_icon.py resources/win32/quorvex.ico"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BODY = (59, 89, 152)
SHUTTER = (214, 219, 226)
SLOT = (40, 58, 102)
LABEL = (250, 250, 250)
STRIPE = (214, 64, 56)
LINE = (170, 176, 186)

# Shapes in a 64-unit square, painted in order: (colour, left, top, right, bottom, radius).
SHAPES = (
    (BODY, 4, 4, 60, 60, 4),
    (SHUTTER, 18, 4, 46, 24, 1.5),
    (SLOT, 36, 8, 42, 20, 1),
    (LABEL, 11, 32, 53, 57, 2),
    (STRIPE, 11, 32, 53, 37, 0),
    (LINE, 16, 42, 48, 44, 0),
    (LINE, 16, 47, 48, 49, 0),
    (LINE, 16, 52, 40, 54, 0),
)
NOTCH = (55, 4, 60, 9)  # the cut corner at the top right, left transparent


def inside(x, y, shape):
    _, left, top, right, bottom, radius = shape
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_notch(x, y):
    left, top, right, bottom = NOTCH
    # The triangle above the diagonal from (left, top) to (right, bottom).
    return left <= x < right and top <= y < bottom and (x - left) > (y - top)


def render(size):
    """RGBA rows, top first, 4x4 samples per pixel."""
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 64 / size
                    y = (py + (sy + 0.5) / samples) * 64 / size
                    colour = None
                    if not in_notch(x, y):
                        for shape in SHAPES:
                            if inside(x, y, shape):
                                colour = shape[0]
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 255
            n = samples * samples
            covered = a // 255
            if covered:
                row += bytes((r // covered, g // covered, b // covered, a // n))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(size, rows):
    """A 32-bit DIB as an icon holds it: bottom row first, BGRA, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[4 * x : 4 * x + 4]
            pixels += bytes((b, g, r, a))
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def main(path):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size >= 256 else bitmap(size, rows)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(path, "wb") as file:
        file.write(out)
    # The 256-pixel picture beside it, for looking at.
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as file:
            file.write(png(256, render(256)))


if __name__ == "__main__":
    main(sys.argv[1])
