#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a synthetic 16-bit star field as a FITS file: sky background with read noise, a
slow gradient, a few hundred stars and an elliptical galaxy. With --faint every object is 50
times fainter, a short exposure that a linear display shows as an almost empty sky.
No dependencies beyond Python."""
import math
import random
import struct
import sys

WIDTH, HEIGHT = 1536, 1024


def card(key, value, comment=""):
    if isinstance(value, bool):
        text = "%20s" % ("T" if value else "F")
    elif isinstance(value, str):
        text = "'%-8s'" % value
    else:
        text = "%20s" % value
    line = "%-8s= %s" % (key, text)
    if comment:
        line += " / " + comment
    return line[:80].ljust(80)


def main(path, signal=1.0):
    rng = random.Random(31)
    image = [[1000.0 + 0.02 * x + 0.01 * y for x in range(WIDTH)] for y in range(HEIGHT)]

    # The galaxy: a tilted elliptical glow with a bright core.
    cx, cy, angle = WIDTH * 0.55, HEIGHT * 0.48, math.radians(28)
    ca, sa = math.cos(angle), math.sin(angle)
    for y in range(HEIGHT):
        row = image[y]
        for x in range(WIDTH):
            dx, dy = x - cx, y - cy
            u, v = dx * ca + dy * sa, -dx * sa + dy * ca
            r = math.sqrt((u / 260.0) ** 2 + (v / 90.0) ** 2)
            if r < 4:
                row[x] += signal * (9000 * math.exp(-3.2 * r) + 20000 * math.exp(-(r / 0.05) ** 2))

    # Stars with a Gaussian profile, most faint, a few saturated.
    for _ in range(450):
        sx, sy = rng.uniform(0, WIDTH), rng.uniform(0, HEIGHT)
        peak = signal * min(60000.0, rng.expovariate(1 / 2500.0) + 300)
        sigma = 1.2 + 0.5 * rng.random()
        reach = int(4 * sigma) + 1
        for y in range(max(0, int(sy) - reach), min(HEIGHT, int(sy) + reach + 1)):
            for x in range(max(0, int(sx) - reach), min(WIDTH, int(sx) + reach + 1)):
                d2 = (x - sx) ** 2 + (y - sy) ** 2
                image[y][x] += peak * math.exp(-d2 / (2 * sigma * sigma))

    header = [
        card("SIMPLE", True, "conforms to FITS standard"),
        card("BITPIX", 16, "16-bit integers"),
        card("NAXIS", 2),
        card("NAXIS1", WIDTH),
        card("NAXIS2", HEIGHT),
        card("BZERO", 32768, "unsigned values"),
        card("BSCALE", 1),
        card("OBJECT", "sample", "synthetic star field"),
        "END".ljust(80),
    ]
    text = "".join(header)
    text += " " * (-len(text) % 2880)
    data = bytearray()
    for row in image:
        values = [min(65535, max(0, int(v + rng.gauss(0, 12)))) - 32768 for v in row]
        data += struct.pack(">%dh" % WIDTH, *values)
    data += b"\0" * (-len(data) % 2880)
    with open(path, "wb") as out:
        out.write(text.encode("ascii"))
        out.write(data)


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--faint"]
    main(args[0] if args else "sample.fit", 0.02 if "--faint" in sys.argv[1:] else 1.0)
