#!/usr/bin/env python3
"""Draws Vintrel's own artwork as small 16-colour PNGs into src/resources/images/.

Every picture the windows show is drawn twice: at its size, and at twice its size for screens
with a scale factor of 2 (NAME@2x.png, which Qt picks by its name). The twice-size drawing takes
the same coordinates: straight edges and fills are two pixels wide, while lines, circles and
slopes are drawn on the finer grid. The program's icon is drawn at each size of the desktop's icon
theme, and once as SVG.

Run it again after changing a drawing; the build only reads the files it writes:
    python3 src/resources/draw_artwork.py
Nothing but the standard library is needed, and the output is the same on every run.
"""

import os
import struct
import zlib

# The 16 colours every picture is drawn from (RGB); None is transparent.
BLACK = (0, 0, 0)
MAROON = (128, 0, 0)
GREEN = (0, 128, 0)
OLIVE = (128, 128, 0)
NAVY = (0, 0, 128)
PURPLE = (128, 0, 128)
TEAL = (0, 128, 128)
SILVER = (192, 192, 192)
GREY = (128, 128, 128)
RED = (255, 0, 0)
LIME = (0, 255, 0)
YELLOW = (255, 255, 0)
BLUE = (0, 0, 255)
FUCHSIA = (255, 0, 255)
AQUA = (0, 255, 255)
WHITE = (255, 255, 255)
CLEAR = None


class Canvas:
    """A picture of width x height points, each scale x scale pixels."""

    def __init__(self, width, height, fill=CLEAR, scale=1):
        self.width = width
        self.height = height
        self.scale = scale
        self.pixels = [[fill] * (width * scale) for _ in range(height * scale)]

    def pixel(self, px, py, colour):
        """One pixel of the finer grid."""
        if 0 <= px < self.width * self.scale and 0 <= py < self.height * self.scale:
            self.pixels[py][px] = colour

    def dot(self, x, y, colour):
        for j in range(self.scale):
            for i in range(self.scale):
                self.pixel(x * self.scale + i, y * self.scale + j, colour)

    def rect(self, x0, y0, x1, y1, colour):
        """Fills the rectangle with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.dot(x, y, colour)

    def frame(self, x0, y0, x1, y1, light, dark):
        """A one-pixel 3-D edge: light on the top and left, dark on the bottom and right."""
        for x in range(x0, x1 + 1):
            self.dot(x, y0, light)
            self.dot(x, y1, dark)
        for y in range(y0, y1 + 1):
            self.dot(x0, y, light)
            self.dot(x1, y, dark)

    def outline(self, x0, y0, x1, y1, colour):
        self.frame(x0, y0, x1, y1, colour, colour)

    def line(self, x0, y0, x1, y1, colour):
        """A line one point wide; its steps fall on the finer grid."""
        k = self.scale
        steps = max(abs(x1 - x0), abs(y1 - y0), 1) * k
        for i in range(steps + 1):
            px = round((x0 + (x1 - x0) * i / steps) * k)
            py = round((y0 + (y1 - y0) * i / steps) * k)
            for j in range(k):
                for m in range(k):
                    self.pixel(px + m, py + j, colour)

    def disc(self, cx, cy, r, colour):
        """Every pixel whose centre is within r points of (cx, cy)."""
        k = self.scale
        for py in range(self.height * k):
            for px in range(self.width * k):
                x = (px + 0.5) / k - 0.5
                y = (py + 0.5) / k - 0.5
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.pixel(px, py, colour)

    def glyph(self, x, y, rows, colour, scale=1):
        """Draws a bitmap given as strings of '#' and '.', each pixel scale x scale."""
        for j, row in enumerate(rows):
            for i, c in enumerate(row):
                if c == "#":
                    self.rect(x + i * scale, y + j * scale, x + i * scale + scale - 1,
                              y + j * scale + scale - 1, colour)

    def png(self):
        raw = bytearray()
        for row in self.pixels:
            raw.append(0)  # no filter
            for p in row:
                raw.extend((0, 0, 0, 0) if p is None else (*p, 255))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width * self.scale, self.height * self.scale, 8, 6,
                             0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


DIGITS = {
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["##.", "..#", ".#.", "#..", "###"],
}

# Upper-case letters, 5 x 7, for the wait window's logo.
LETTERS = {
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "N": ["#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
}


def digit_badge(c, digit):
    """The drive number in the lower right corner of a toolbar image, on a white patch."""
    c.rect(11, 9, 15, 15, WHITE)
    c.glyph(12, 10, DIGITS[digit], BLACK)


# --- Drive fronts, 119 x 32 -------------------------------------------------------------------

def drive_front(loaded, scale=1):
    c = Canvas(119, 32, SILVER, scale)
    c.frame(0, 0, 118, 31, WHITE, BLACK)
    c.frame(1, 1, 117, 30, SILVER, GREY)
    # Ventilation grille on the left.
    for x in range(5, 14, 2):
        c.line(x, 6, x, 25, GREY)
    # The cartridge slot with its flap.
    c.frame(18, 10, 86, 21, GREY, WHITE)
    c.rect(19, 11, 85, 20, BLACK)
    if loaded:
        # The back edge of a cartridge in the slot: its shell, shutter and label edge.
        c.rect(20, 12, 84, 19, NAVY)
        c.rect(40, 13, 64, 18, SILVER)
        c.line(40, 15, 64, 15, GREY)
        c.rect(22, 13, 33, 18, WHITE)
        c.rect(71, 13, 82, 18, BLUE)
    else:
        c.line(20, 15, 84, 15, GREY)  # the closed flap
    # Busy indicator: lit while a disk is in the drive.
    c.frame(92, 8, 97, 12, GREY, WHITE)
    c.rect(93, 9, 96, 11, LIME if loaded else GREEN)
    # Eject button.
    c.rect(92, 17, 111, 24, SILVER)
    c.frame(92, 17, 111, 24, WHITE, BLACK)
    c.frame(93, 18, 110, 23, SILVER, GREY)
    c.glyph(99, 19, ["..#..", ".###.", "#####"], BLACK)
    c.line(99, 22, 103, 22, BLACK)
    return c


# --- Toolbar images, 16 x 16 ------------------------------------------------------------------

def arrow_right(c, x0, x1, y, colour):
    """A right-pointing arrow with its shaft from x0 and its point at x1."""
    c.rect(x0, y - 1, x1 - 4, y + 1, colour)
    for i in range(5):
        c.line(x1 - 4 + i, y - 4 + i, x1 - 4 + i, y + 4 - i, colour)


def import_image(scale=1):
    c = Canvas(16, 16, CLEAR, scale)
    c.rect(12, 1, 14, 14, GREY)  # the library
    c.line(12, 1, 12, 14, BLACK)
    arrow_right(c, 0, 10, 8, GREEN)
    return c


def export_image(scale=1):
    c = Canvas(16, 16, CLEAR, scale)
    c.rect(1, 1, 3, 14, GREY)
    c.line(3, 1, 3, 14, BLACK)
    arrow_right(c, 5, 15, 8, MAROON)
    return c


def eject_image(digit, scale=1):
    c = Canvas(16, 16, CLEAR, scale)
    for i in range(5):
        c.line(5 - i, 2 + i, 5 + i, 2 + i, BLACK)
    c.rect(1, 9, 9, 10, BLACK)
    digit_badge(c, digit)
    return c


def clean_image(digit, scale=1):
    c = Canvas(16, 16, CLEAR, scale)
    for i in range(2):  # handle, two pixels thick
        c.line(0 + i, 0, 4 + i, 4, MAROON if i else OLIVE)
    c.rect(4, 4, 6, 6, GREY)  # ferrule
    c.dot(4, 4, SILVER)
    # The tuft of bristles, fanning out away from the handle.
    tuft = ["..##...", ".####..", "######.", "#######", ".######", "..####.", "...##.."]
    c.glyph(3, 6, tuft, YELLOW)
    for x0, y0 in ((5, 7), (7, 8), (8, 10)):
        c.line(x0, y0, x0 - 1, y0 + 3, OLIVE)
    digit_badge(c, digit)
    return c


def info_image(scale=1):
    c = Canvas(16, 16, CLEAR, scale)
    c.disc(7.5, 7.5, 7.2, NAVY)
    c.disc(7.5, 7.5, 6.2, BLUE)
    c.rect(7, 3, 8, 4, WHITE)
    c.rect(7, 6, 8, 12, WHITE)
    c.rect(6, 6, 6, 6, WHITE)
    c.rect(6, 12, 9, 12, WHITE)
    return c


# --- Icons --------------------------------------------------------------------------------------

def cartridge(c, x, y, size):
    """An MO cartridge seen from the front: shell, shutter, hub window, write-protect tab."""
    s = size - 1
    c.rect(x, y, x + s, y + s, NAVY)
    c.frame(x, y, x + s, y + s, BLUE, BLACK)
    c.rect(x + size // 4, y, x + size * 3 // 4, y + size // 2, SILVER)
    c.outline(x + size // 4, y, x + size * 3 // 4, y + size // 2, GREY)
    c.rect(x + size * 3 // 8, y + size // 8, x + size * 5 // 8, y + size * 3 // 8, GREY)
    c.rect(x + size // 8, y + size * 5 // 8, x + size * 7 // 8, y + size * 7 // 8, WHITE)
    c.dot(x + s - 2, y + s - 2, RED)


def window_icon(size):
    c = Canvas(size, size)
    cartridge(c, 0, 0, size)
    return c


def drag_icon(scale=1):
    c = Canvas(32, 32, CLEAR, scale)
    cartridge(c, 2, 2, 24)
    arrow_right(c, 20, 31, 26, BLACK)
    return c


def logo(scale=1):
    c = Canvas(161, 43, CLEAR, scale)
    cartridge(c, 2, 3, 36)
    x = 48
    for letter in "VINTREL":
        c.glyph(x + 1, 9, LETTERS[letter], GREY, 3)  # shadow
        c.glyph(x, 8, LETTERS[letter], NAVY, 3)
        x += 16
    c.rect(48, 35, 157, 36, TEAL)
    return c


def window_icon_svg():
    """The icon as SVG: the cartridge of window_icon() on a 32-point grid."""
    def hexcolour(rgb):
        return "#%02x%02x%02x" % rgb

    def box(x0, y0, x1, y1, colour):
        return ('  <rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>\n' %
                (x0, y0, x1 - x0 + 1, y1 - y0 + 1, hexcolour(colour)))

    size = 32
    s = size - 1
    quarter, half, three = size // 4, size // 2, size * 3 // 4
    parts = [
        box(0, 0, s, s, BLACK),        # the dark edge, bottom and right
        box(0, 0, s - 1, s - 1, BLUE),  # the light edge, top and left
        box(1, 1, s - 1, s - 1, NAVY),
        box(quarter, 0, three, half, GREY),
        box(quarter + 1, 1, three - 1, half - 1, SILVER),
        box(size * 3 // 8, size // 8, size * 5 // 8, size * 3 // 8, GREY),
        box(size // 8, size * 5 // 8, size * 7 // 8, size * 7 // 8, WHITE),
        box(s - 2, s - 2, s - 2, s - 2, RED),
    ]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d"'
            ' shape-rendering="crispEdges">\n' % (size, size, size, size) +
            "".join(parts) + "</svg>\n")


# The sizes of the desktop icon theme's folders the icon is installed in.
ICON_SIZES = (16, 32, 48, 64, 128, 256)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "images")
    os.makedirs(out, exist_ok=True)
    # name -> drawing at a scale
    pictures = {
        "drv_empty_up": lambda k: drive_front(False, k),
        "drv_full_up": lambda k: drive_front(True, k),
        "import": import_image,
        "export": export_image,
        "eject1": lambda k: eject_image("1", k),
        "eject2": lambda k: eject_image("2", k),
        "clean1": lambda k: clean_image("1", k),
        "clean2": lambda k: clean_image("2", k),
        "info": info_image,
        "drag": drag_icon,
        "logo": logo,
    }
    files = {}
    for name, draw in pictures.items():
        files[name + ".png"] = draw(1).png()
        files[name + "@2x.png"] = draw(2).png()
    for size in ICON_SIZES:
        files["vintrel%d.png" % size] = window_icon(size).png()
    files["vintrel.svg"] = window_icon_svg().encode()
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
