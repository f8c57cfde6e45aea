#!/usr/bin/env python3
"""Compares two binary PPM pages of the PDF writer's cases.

    pixcmp.py near A.ppm B.ppm   a pixel of A passes when a pixel in its 3 x 3
                                 neighbourhood in B is within 8 in every
                                 channel; at most 0.5 % of A may fail
    pixcmp.py same A.ppm B.ppm   at most 0.1 % of the pixels may differ by
                                 more than 8 in some channel
    pixcmp.py within A.ppm B.ppm as same, with at most 0.5 % of the pixels
Prints "pass" or "FAIL" with the share of failing pixels. The common area is
compared (pdftoppm may round the page size differently).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from pgm import pnm_fields  # noqa: E402

TOL = 8


def read(path):
    data = open(path, 'rb').read()
    f, pos = pnm_fields(data, 0, 4)
    if f[0] != b'P6':
        raise SystemExit(path + ': not a binary PPM')
    w, h = int(f[1]), int(f[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def close(a, o, b, q):
    return abs(a[o] - b[q]) <= TOL and abs(a[o + 1] - b[q + 1]) <= TOL and abs(a[o + 2] - b[q + 2]) <= TOL


def main():
    mode, pa, pb = sys.argv[1:4]
    wa, ha, a = read(pa)
    wb, hb, b = read(pb)
    w, h = min(wa, wb), min(ha, hb)
    if abs(wa - wb) > 1 or abs(ha - hb) > 1:
        print('FAIL: sizes %dx%d and %dx%d' % (wa, ha, wb, hb))
        return
    bad = 0
    for y in range(h):
        ra, rb = y * wa * 3, y * wb * 3
        if a[ra:ra + w * 3] == b[rb:rb + w * 3]:
            continue
        for x in range(w):
            o, q = ra + x * 3, rb + x * 3
            if close(a, o, b, q):
                continue
            if mode in ('same', 'within'):
                bad += 1
                continue
            ok = False
            for yy in range(max(0, y - 1), min(h, y + 2)):
                for xx in range(max(0, x - 1), min(w, x + 2)):
                    if close(a, o, b, (yy * wb + xx) * 3):
                        ok = True
                        break
                if ok:
                    break
            if not ok:
                bad += 1
    share = bad / float(w * h)
    limit = 0.001 if mode == 'same' else 0.005  # near and within
    print('pass' if share <= limit else 'FAIL: %.4f %% of the pixels' % (share * 100))


main()
