"""Writes four well-tempered screen files wts_plane_0 .. wts_plane_3 into a
directory: rectangle cells (type 2) of 8 x 8 ordered thresholds, little-endian
(type, width, height, shift, 0, then the 16-bit cell samples row by row).
A cell sample s becomes the device's threshold byte (s * 254 + 32704) // 36848.
Usage: make_wts.py DIR"""
import os
import struct
import sys

bayer2 = [[0, 2], [3, 1]]


def bayer(n):
    if n == 2:
        return bayer2
    m = bayer(n // 2)
    return [[4 * m[y % (n // 2)][x % (n // 2)] + bayer2[y // (n // 2)][x // (n // 2)]
             for x in range(n)] for y in range(n)]


d = sys.argv[1]
os.makedirs(d, exist_ok=True)
cell = bayer(8)
for plane in range(4):
    samples = []
    for y in range(8):
        for x in range(8):
            # Thresholds 0 .. 32759 spread over the 64 cell positions; each
            # plane shifted by a column so the planes differ.
            samples.append(cell[y][(x + plane) % 8] * 32759 // 63)
    with open(os.path.join(d, 'wts_plane_%d' % plane), 'wb') as f:
        f.write(struct.pack('<5i', 2, 8, 8, 0, 0))
        f.write(struct.pack('<%dH' % len(samples), *samples))
