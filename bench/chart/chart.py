#!/usr/bin/env python3
"""Draws requests/s against concurrent connections as a PNG line chart.

    chart.py DATA.tsv OUT.png TITLE

DATA.tsv holds one measurement a line: series label, connections,
requests/s (tab-separated); series keep the order of their first line. The
x axis is logarithmic (connections double), the y axis linear from zero.
Only the standard library: the pixels are drawn here and packed with zlib.
"""
import math
import struct
import sys
import zlib

# A 5x7 bitmap font: each glyph is 7 rows of 5 bits, top row first.
# Lower-case text is drawn in capitals.
FONT = {
    " ": "00000 00000 00000 00000 00000 00000 00000",
    "0": "01110 10001 10011 10101 11001 10001 01110",
    "1": "00100 01100 00100 00100 00100 00100 01110",
    "2": "01110 10001 00001 00010 00100 01000 11111",
    "3": "11110 00001 00001 01110 00001 00001 11110",
    "4": "00010 00110 01010 10010 11111 00010 00010",
    "5": "11111 10000 11110 00001 00001 10001 01110",
    "6": "00110 01000 10000 11110 10001 10001 01110",
    "7": "11111 00001 00010 00100 01000 01000 01000",
    "8": "01110 10001 10001 01110 10001 10001 01110",
    "9": "01110 10001 10001 01111 00001 00010 01100",
    "A": "01110 10001 10001 11111 10001 10001 10001",
    "B": "11110 10001 10001 11110 10001 10001 11110",
    "C": "01110 10001 10000 10000 10000 10001 01110",
    "D": "11100 10010 10001 10001 10001 10010 11100",
    "E": "11111 10000 10000 11110 10000 10000 11111",
    "F": "11111 10000 10000 11110 10000 10000 10000",
    "G": "01110 10001 10000 10111 10001 10001 01111",
    "H": "10001 10001 10001 11111 10001 10001 10001",
    "I": "01110 00100 00100 00100 00100 00100 01110",
    "J": "00111 00010 00010 00010 00010 10010 01100",
    "K": "10001 10010 10100 11000 10100 10010 10001",
    "L": "10000 10000 10000 10000 10000 10000 11111",
    "M": "10001 11011 10101 10101 10001 10001 10001",
    "N": "10001 10001 11001 10101 10011 10001 10001",
    "O": "01110 10001 10001 10001 10001 10001 01110",
    "P": "11110 10001 10001 11110 10000 10000 10000",
    "Q": "01110 10001 10001 10001 10101 10010 01101",
    "R": "11110 10001 10001 11110 10100 10010 10001",
    "S": "01111 10000 10000 01110 00001 00001 11110",
    "T": "11111 00100 00100 00100 00100 00100 00100",
    "U": "10001 10001 10001 10001 10001 10001 01110",
    "V": "10001 10001 10001 10001 10001 01010 00100",
    "W": "10001 10001 10001 10101 10101 10101 01010",
    "X": "10001 10001 01010 00100 01010 10001 10001",
    "Y": "10001 10001 10001 01010 00100 00100 00100",
    "Z": "11111 00001 00010 00100 01000 10000 11111",
    ".": "00000 00000 00000 00000 00000 01100 01100",
    ",": "00000 00000 00000 00000 01100 00100 01000",
    ":": "00000 01100 01100 00000 01100 01100 00000",
    "-": "00000 00000 00000 11111 00000 00000 00000",
    "_": "00000 00000 00000 00000 00000 00000 11111",
    "/": "00001 00001 00010 00100 01000 10000 10000",
    "(": "00010 00100 01000 01000 01000 00100 00010",
    ")": "01000 00100 00010 00010 00010 00100 01000",
    "%": "11000 11001 00010 00100 01000 10011 00011",
    "=": "00000 00000 11111 00000 11111 00000 00000",
    "+": "00000 00100 00100 11111 00100 00100 00000",
    "'": "00100 00100 01000 00000 00000 00000 00000",
    "<": "00010 00100 01000 10000 01000 00100 00010",
    ">": "01000 00100 00010 00001 00010 00100 01000",
    "?": "01110 10001 00001 00010 00100 00000 00100",
}
GLYPH_W, GLYPH_H = 5, 7

PALETTE = [(31, 119, 180), (214, 39, 40), (44, 160, 44), (255, 127, 14), (148, 103, 189), (140, 86, 75),
           (227, 119, 194), (23, 190, 207)]


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = bytearray(b"\xff" * (width * height * 3))

    def dot(self, x, y, color):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = (y * self.w + x) * 3
            self.px[i:i + 3] = bytes(color)

    def rect(self, x0, y0, x1, y1, color):
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.dot(x, y, color)

    def line(self, x0, y0, x1, y1, color, thick=1):
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        r = thick // 2
        while True:
            self.rect(x0 - r, y0 - r, x0 + thick - 1 - r, y0 + thick - 1 - r, color)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def text(self, x, y, s, color=(0, 0, 0), scale=2, vertical=False):
        """Draws s with its top-left corner at (x, y); vertical runs bottom to top."""
        for ch in s.upper():
            rows = FONT.get(ch, FONT["?"]).split()
            for gy, row in enumerate(rows):
                for gx, bit in enumerate(row):
                    if bit != "1":
                        continue
                    for a in range(scale):
                        for b in range(scale):
                            if vertical:
                                self.dot(x + gy * scale + b, y - gx * scale - a, color)
                            else:
                                self.dot(x + gx * scale + a, y + gy * scale + b, color)
            if vertical:
                y -= (GLYPH_W + 1) * scale
            else:
                x += (GLYPH_W + 1) * scale

    def png(self):
        raw = b"".join(b"\x00" + bytes(self.px[y * self.w * 3:(y + 1) * self.w * 3]) for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def text_width(s, scale=2):
    return len(s) * (GLYPH_W + 1) * scale - scale


def nice_step(top, ticks=6):
    raw = top / ticks
    mag = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * mag:
            return m * mag
    return 10 * mag


def short(v):
    if v >= 1000 and v % 1000 == 0:
        return f"{int(v // 1000)}k"
    if v >= 1000:
        return f"{v / 1000:g}k"
    return f"{v:g}"


def draw(series, title):
    width, height = 1040, 600
    left, right, top, bottom = 100, 370, 60, 80
    c = Canvas(width, height)
    plot_w, plot_h = width - left - right, height - top - bottom
    xs = sorted({x for pts in series.values() for x, _ in pts})
    ymax = max((y for pts in series.values() for _, y in pts), default=1) or 1
    step = nice_step(ymax)
    ytop = step * math.ceil(ymax / step)
    lx0, lx1 = math.log2(xs[0]), math.log2(xs[-1]) if len(xs) > 1 else math.log2(xs[0]) + 1

    def px(x):
        return left + round((math.log2(x) - lx0) / ((lx1 - lx0) or 1) * plot_w)

    def py(y):
        return top + plot_h - round(y / ytop * plot_h)

    grid, axis = (225, 225, 225), (0, 0, 0)
    v = 0.0
    while v <= ytop + step / 2:
        y = py(v)
        c.line(left, y, left + plot_w, y, grid)
        label = short(v)
        c.text(left - 10 - text_width(label), y - GLYPH_H, label)
        v += step
    for x in xs:
        c.line(px(x), top, px(x), top + plot_h, grid)
        label = str(x)
        c.text(px(x) - text_width(label) // 2, top + plot_h + 10, label)
    c.line(left, top, left, top + plot_h, axis, 2)
    c.line(left, top + plot_h, left + plot_w, top + plot_h, axis, 2)
    c.text(left + (plot_w - text_width(title, 3)) // 2, 18, title, scale=3)
    xlabel = "concurrent connections (wrk -c)"
    c.text(left + (plot_w - text_width(xlabel)) // 2, top + plot_h + 42, xlabel)
    ylabel = "requests/s"
    c.text(22, top + (plot_h + text_width(ylabel)) // 2, ylabel, vertical=True)

    for i, (name, pts) in enumerate(series.items()):
        color = PALETTE[i % len(PALETTE)]
        pts = sorted(pts)
        for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
            c.line(px(x0), py(y0), px(x1), py(y1), color, 3)
        for x, y in pts:
            c.rect(px(x) - 4, py(y) - 4, px(x) + 4, py(y) + 4, color)
        ly = top + 10 + i * 30
        lx = left + plot_w + 25
        c.line(lx, ly + 7, lx + 30, ly + 7, color, 3)
        c.rect(lx + 11, ly + 3, lx + 19, ly + 11, color)
        c.text(lx + 40, ly, name[:25])
    return c.png()


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    series = {}
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            name, conns, rps = parts[0], int(parts[1]), float(parts[2])
            series.setdefault(name, []).append((conns, rps))
    if not series:
        raise SystemExit("no measurements in " + sys.argv[1])
    with open(sys.argv[2], "wb") as f:
        f.write(draw(series, sys.argv[3]))


if __name__ == "__main__":
    main()
