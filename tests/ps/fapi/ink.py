# Ink (pixels darker than mid-grey) of binary PGM pages, for the font API
# cases: "ink.py box A" prints the ink box (x0, y0, x1, y1, from the bottom
# left) and "ink.py x A" the ink's x extent; "ink.py compare A B" compares A
# with B (the rasterisers may differ at the edges): boxes within a pixel,
# and under 1% of B's ink pixels different.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pgm import read_pgm  # noqa: E402


def ink(path):
    w, h, px = read_pgm(path)
    pts = {(i % w, h - 1 - i // w) for i in range(w * h) if px[i] < 128}
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    return pts, (min(xs), min(ys), max(xs), max(ys)) if pts else None


if sys.argv[1] == "box":
    print(ink(sys.argv[2])[1] or "no ink")
elif sys.argv[1] == "x":
    box = ink(sys.argv[2])[1]
    print("ink x", box[0], "to", box[2]) if box else print("no ink")
else:
    a, ba = ink(sys.argv[2])
    b, bb = ink(sys.argv[3])
    close = ba and bb and all(abs(u - v) <= 1 for u, v in zip(ba, bb))
    print("ink box", ba, "within a pixel" if close else "native %s" % (bb,),
          "same ink" if len(a ^ b) * 100 < len(b) else "differs: %d of %d" % (len(a ^ b), len(b)))
