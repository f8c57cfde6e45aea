# Reads a binary PGM and says whether every pixel of the boxes x0 y0 x1 y1 ...
# in points (72 dpi, origin at the bottom left) is black and every pixel more
# than one pixel outside all of them is white.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pgm import read_pgm

path = sys.argv[1]
vals = [int(v) for v in sys.argv[2:]]
boxes = [vals[i:i + 4] for i in range(0, len(vals), 4)]
w, h, px = read_pgm(path)
inside_black = outside_white = True
for row in range(h):
    y = h - 1 - row            # the pixel's bottom edge in points
    for x in range(w):
        v = px[row * w + x]
        if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in boxes):
            inside_black &= v == 0
        elif all(x < x0 - 1 or x >= x1 + 1 or y < y0 - 1 or y >= y1 + 1 for x0, y0, x1, y1 in boxes):
            outside_white &= v == 255
print('inside black' if inside_black else 'inside NOT black',
      'outside white' if outside_white else 'outside NOT white')
