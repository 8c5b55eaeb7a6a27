#!/usr/bin/env python3
"""Draws the site's media-type icons (PNG), its logo mark and favicon.ico.

Pure Python (zlib and struct only), so the images can be rebuilt anywhere:
    python3 tools/icons/make_icons.py [static-dir]
The static directory defaults to res/static next to this repository's root.
Shapes are drawn with 4x4 supersampling for smooth edges.
"""
import math
import os
import struct
import sys
import zlib

SS = 4  # supersampling per axis


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def _blend(self, x, y, color, cover):
        if cover <= 0:
            return
        r, g, b, a = color
        a = a * cover
        dr, dg, db, da = self.px[y][x]
        out_a = a + da * (1 - a)
        if out_a <= 0:
            return
        mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
        self.px[y][x] = (mix(r, dr), mix(g, dg), mix(b, db), out_a)

    def fill(self, inside, color, box=None):
        """Fills the points p (in units of the icon size, 0..1) with inside(p)."""
        n = self.size
        x0, y0, x1, y1 = box or (0, 0, 1, 1)
        for y in range(max(0, int(y0 * n) - 1), min(n, int(y1 * n) + 2)):
            for x in range(max(0, int(x0 * n) - 1), min(n, int(x1 * n) + 2)):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside((x + (sx + 0.5) / SS) / n, (y + (sy + 0.5) / SS) / n):
                            hits += 1
                self._blend(x, y, color, hits / (SS * SS))

    def png(self):
        rows = b""
        for row in self.px:
            rows += b"\x00" + bytes(
                v for (r, g, b, a) in row
                for v in (round(r * 255), round(g * 255), round(b * 255), round(a * 255)))
        return encode_png(self.size, self.size, rows)


def encode_png(w, h, raw_rows):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw_rows, 9))
            + chunk(b"IEND", b""))


def rgb(hexstr, a=1.0):
    v = int(hexstr.lstrip("#"), 16)
    return ((v >> 16 & 255) / 255, (v >> 8 & 255) / 255, (v & 255) / 255, a)


# Shape tests, in icon units.
def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def polygon(points):
    def inside(x, y):
        c = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


# The paper sheet with a folded corner that every media icon is drawn on.
SHEET = polygon([(0.18, 0.06), (0.64, 0.06), (0.84, 0.26), (0.84, 0.94), (0.18, 0.94)])
FOLD = polygon([(0.64, 0.06), (0.64, 0.26), (0.84, 0.26)])
WHITE = rgb("#ffffff")

# A 3x5 pixel font for the few letters the labels need.
GLYPHS = {
    "P": ["111", "101", "111", "100", "100"], "D": ["110", "101", "101", "101", "110"],
    "F": ["111", "100", "110", "100", "100"], "Z": ["111", "001", "010", "100", "111"],
    "I": ["111", "010", "010", "010", "111"], "T": ["111", "010", "010", "010", "010"],
    "X": ["101", "101", "010", "101", "101"],
}


def label(canvas, text, color, y0, height, x_mid=0.51):
    cell = height / 5
    width = (len(text) * 4 - 1) * cell
    left = x_mid - width / 2
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    x = left + (i * 4 + col) * cell
                    y = y0 + row * cell
                    canvas.fill(rrect(x, y, x + cell, y + cell, 0), color, (x, y, x + cell, y + cell))


def sheet(canvas, color):
    canvas.fill(lambda x, y: SHEET(x - 0.012, y - 0.018), rgb("#000000", 0.18))
    canvas.fill(SHEET, color)
    canvas.fill(FOLD, rgb("#ffffff", 0.45))


def icon_file(c):
    sheet(c, rgb("#7b8494"))
    for i, y in enumerate((0.42, 0.54, 0.66, 0.78)):
        c.fill(rrect(0.30, y, 0.72 if i < 3 else 0.58, y + 0.045, 0.02), rgb("#ffffff", 0.55))


def icon_text(c):
    sheet(c, rgb("#3a7bd5"))
    for i, y in enumerate((0.36, 0.46, 0.56, 0.66, 0.76)):
        c.fill(rrect(0.30, y, (0.72, 0.66, 0.72, 0.62, 0.52)[i], y + 0.045, 0.02), WHITE)


def icon_image(c):
    sheet(c, rgb("#2f9e6b"))
    c.fill(circle(0.62, 0.44, 0.07), rgb("#ffe27a"))
    c.fill(polygon([(0.26, 0.84), (0.44, 0.54), (0.56, 0.72), (0.64, 0.62), (0.78, 0.84)]), WHITE)


def icon_audio(c):
    sheet(c, rgb("#c2410c"))
    c.fill(union(circle(0.38, 0.74, 0.085), circle(0.64, 0.68, 0.085),
                 rrect(0.42, 0.36, 0.47, 0.74, 0.0), rrect(0.68, 0.30, 0.73, 0.68, 0.0),
                 polygon([(0.42, 0.36), (0.73, 0.30), (0.73, 0.40), (0.42, 0.46)])), WHITE)


def icon_video(c):
    sheet(c, rgb("#7c3aed"))
    c.fill(ring(0.51, 0.60, 0.17, 0.215), WHITE)
    c.fill(polygon([(0.45, 0.50), (0.45, 0.70), (0.62, 0.60)]), WHITE)


def icon_pdf(c):
    sheet(c, rgb("#c62828"))
    c.fill(rrect(0.24, 0.44, 0.78, 0.70, 0.03), WHITE)
    label(c, "PDF", rgb("#c62828"), 0.485, 0.17)
    c.fill(rrect(0.30, 0.78, 0.72, 0.825, 0.02), rgb("#ffffff", 0.6))


def icon_archive(c):
    sheet(c, rgb("#a16207"))
    for i in range(6):
        y = 0.10 + i * 0.07
        x = 0.44 if i % 2 == 0 else 0.51
        c.fill(rrect(x, y, x + 0.07, y + 0.05, 0.005), rgb("#ffffff", 0.85))
    c.fill(rrect(0.42, 0.54, 0.60, 0.80, 0.03), WHITE)
    c.fill(rrect(0.46, 0.66, 0.56, 0.70, 0.01), rgb("#a16207"))


ICONS = {
    "file": icon_file, "text": icon_text, "image": icon_image, "audio": icon_audio,
    "video": icon_video, "pdf": icon_pdf, "archive": icon_archive,
}


def mark(c):
    """The site's mark: a rounded square with a stylised lark-wing chevron."""
    c.fill(rrect(0.04, 0.04, 0.96, 0.96, 0.22), rgb("#1f5fbf"))
    c.fill(polygon([(0.22, 0.38), (0.50, 0.66), (0.78, 0.38), (0.78, 0.52), (0.50, 0.80), (0.22, 0.52)]), WHITE)
    c.fill(circle(0.50, 0.30, 0.09), WHITE)


def ico(images):
    """An ICO file of 32-bit BMP images (with an empty AND mask), smallest first."""
    head = struct.pack("<HHH", 0, 1, len(images))
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for c in images:
        n = c.size
        bmp = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
        for row in reversed(c.px):
            bmp += bytes(v for (r, g, b, a) in row
                         for v in (round(b * 255), round(g * 255), round(r * 255), round(a * 255)))
        mask_row = ((n + 31) // 32) * 4
        bmp += b"\x00" * (mask_row * n)
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(bmp), offset)
        blobs += bmp
        offset += len(bmp)
    return head + entries + blobs


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    static = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "res", "static")
    mime_dir = os.path.join(static, "res", "img", "mime")
    os.makedirs(mime_dir, exist_ok=True)
    for name, draw in ICONS.items():
        c = Canvas(128)
        draw(c)
        with open(os.path.join(mime_dir, name + ".png"), "wb") as f:
            f.write(c.png())
    sizes = []
    for n in (16, 32, 48):
        c = Canvas(n)
        mark(c)
        sizes.append(c)
    with open(os.path.join(static, "favicon.ico"), "wb") as f:
        f.write(ico(sizes))
    big = Canvas(180)
    mark(big)
    with open(os.path.join(static, "res", "img", "touch-icon.png"), "wb") as f:
        f.write(big.png())


if __name__ == "__main__":
    main()
