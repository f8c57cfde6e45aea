#!/usr/bin/env python3
"""Compares rasters of whole pages against a reference renderer's, with the
rule of rastercmp.py (a pixel passes when one in its 3 x 3 neighbourhood in
the other raster is within TOL in every channel; a page passes when at most
SHARE of the pixels of each raster fail), computed with numpy so that full
pages at 100 dpi take a fraction of a second. A page passes only if nothing
drawn was lost as well: no ink of the reference (a pixel darker than 192 in
some channel) on a straight run of LINE pixels fails, across or down the
page (a lost line or rule), and no band of BAND rows holds more than
BAND_INK failing ink pixels of the reference (a lost line of text).

    pagecmp.py [--figures] QM.ppm REF.ppm [NAME]
    pagecmp.py [--figures] --pairs FILE      (lines "QM.ppm REF.ppm NAME")
print "NAME: pass" (with --figures: and the failing shares of both rasters)
or "NAME: FAIL" with what failed and the shares, one line per page.
"""
import sys

import numpy as np

from rastercmp import SHARE, TOL, read

LINE = 40         # pixels: 1 cm at 100 dpi
BAND = 12         # rows: a line of 9-point text at 100 dpi
BAND_INK = 150    # failing ink pixels in one band


def raster(path):
    w, h, data = read(path)
    return np.frombuffer(data, dtype=np.uint8).reshape(h, w, 3).astype(np.int16)


def failing(a, b):
    """The pixels of a with no pixel within TOL in their 3 x 3 neighbourhood
    of b (both cut to the common area)."""
    h, w = a.shape[:2]
    pad = np.full((h + 2, w + 2, 3), -1000, dtype=np.int16)
    pad[1:-1, 1:-1] = b
    ok = np.zeros((h, w), dtype=bool)
    for dy in range(3):
        for dx in range(3):
            near = pad[dy:dy + h, dx:dx + w]
            ok |= (np.abs(a - near) <= TOL).all(axis=2)
    return ~ok


def longest_run(mask):
    """The longest straight run of True along rows or columns."""
    best = 0
    for m in (mask, mask.T):
        if not m.any():
            continue
        x = m.astype(np.int32)
        run = np.zeros(x.shape[0], dtype=np.int32)
        for j in range(x.shape[1]):
            run = (run + 1) * x[:, j]
            best = max(best, int(run.max()))
    return best


def compare(pa, pb):
    a, b = raster(pa), raster(pb)
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[:h, :w], b[:h, :w]
    fa, fb = failing(a, b), failing(b, a)
    sa, sb = fa.sum() / (w * h), fb.sum() / (w * h)
    lost = fb & (b < 192).any(axis=2)
    run = longest_run(lost)
    bands = [int(lost[y:y + BAND].sum()) for y in range(0, h, BAND // 2)]
    band = max(bands) if bands else 0
    why = []
    if sa > SHARE or sb > SHARE:
        why.append('shares')
    if run >= LINE:
        why.append('a lost run of %d pixels' % run)
    if band > BAND_INK:
        why.append('a band with %d lost ink pixels' % band)
    return why, sa, sb


def report(qm, ref, name, figures=False):
    why, sa, sb = compare(qm, ref)
    line = '%s: %s' % (name, 'pass' if not why else 'FAIL (%s) %.4f %.4f' % (', '.join(why), sa, sb))
    if figures and not why:
        line += ' %.4f %.4f' % (sa, sb)
    print(line, flush=True)


if __name__ == '__main__':
    args = sys.argv[1:]
    figures = '--figures' in args
    args = [a for a in args if a != '--figures']
    if args[0] == '--pairs':
        # Lines "QM.ppm REF.ppm NAME...", one per page.
        for line in open(args[1]):
            qm, ref, name = line.rstrip('\n').split(' ', 2)
            report(qm, ref, name, figures)
    else:
        report(args[0], args[1], args[2] if len(args) > 2 else args[0], figures)
