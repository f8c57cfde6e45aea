#!/usr/bin/env python3
"""Compares two binary PPM rasters of one page the way the PDF cases do: a
pixel of either raster passes when a pixel in its 3 x 3 neighbourhood in the
other differs by at most TOL (48) in every channel; the page passes when at
most 0.5 % of the pixels of each raster fail. The common area is compared
(the two may round the page size differently).

    rastercmp.py A.ppm B.ppm [DIFF.ppm]
prints "pass" or "FAIL" with the failing shares; DIFF.ppm shows A, B and A
with its failing pixels in red, side by side.
"""
import sys

from pgm import pnm_fields

TOL = 48
SHARE = 0.005


def read(path):
    data = open(path, 'rb').read()
    f, pos = pnm_fields(data, 0, 4)
    if f[0] != b'P6':
        raise SystemExit(path + ': not a binary PPM')
    w, h = int(f[1]), int(f[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def fails(a, b, w, h, wa, wb, mark=None):
    bad = 0
    for y in range(h):
        for x in range(w):
            o = (y * wa + x) * 3
            p = a[o:o + 3]
            ok = False
            for yy in range(max(0, y - 1), min(h, y + 2)):
                for xx in range(max(0, x - 1), min(w, x + 2)):
                    q = (yy * wb + xx) * 3
                    if (abs(p[0] - b[q]) <= TOL and abs(p[1] - b[q + 1]) <= TOL
                            and abs(p[2] - b[q + 2]) <= TOL):
                        ok = True
                        break
                if ok:
                    break
            if not ok:
                bad += 1
                if mark is not None:
                    mark.add((x, y))
    return bad


def compare(pa, pb):
    wa, ha, a = read(pa)
    wb, hb, b = read(pb)
    w, h = min(wa, wb), min(ha, hb)
    fa = fails(a, b, w, h, wa, wb) / (w * h)
    fb = fails(b, a, w, h, wb, wa) / (w * h)
    return fa <= SHARE and fb <= SHARE, fa, fb


def diff(pa, pb, out):
    wa, ha, a = read(pa)
    wb, hb, b = read(pb)
    w, h = min(wa, wb), min(ha, hb)
    bad = set()
    fails(a, b, w, h, wa, wb, bad)
    img = bytearray()
    for y in range(h):
        img += a[y * wa * 3:y * wa * 3 + w * 3] + b[y * wb * 3:y * wb * 3 + w * 3]
        for x in range(w):
            img += b'\xff\x00\x00' if (x, y) in bad else a[(y * wa + x) * 3:(y * wa + x) * 3 + 3]
    open(out, 'wb').write(b'P6\n%d %d\n255\n' % (3 * w, h) + img)


if __name__ == '__main__':
    ok, fa, fb = compare(sys.argv[1], sys.argv[2])
    print('pass' if ok else 'FAIL %.4f %.4f' % (fa, fb))
    if len(sys.argv) > 3:
        diff(sys.argv[1], sys.argv[2], sys.argv[3])
