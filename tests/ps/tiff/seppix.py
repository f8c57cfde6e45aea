"""Pixels of TIFF files through PIL, for the separation cases.

  seppix.py probe FILE x,y ...   the samples of pixels (x, y)
  seppix.py dark FILE x0,y0,x1,y1 the fraction of 0 samples in the box
"""
import sys
from PIL import Image

im = Image.open(sys.argv[2])
if sys.argv[1] == 'probe':
    print(sys.argv[2], im.mode, im.size, ' '.join(
        str(im.getpixel(tuple(int(v) for v in xy.split(',')))) for xy in sys.argv[3:]))
else:
    x0, y0, x1, y1 = (int(v) for v in sys.argv[3].split(','))
    n = sum(1 for x in range(x0, x1) for y in range(y0, y1) if im.getpixel((x, y)) == 0)
    print(sys.argv[2], 'dark %.2f' % (n / ((x1 - x0) * (y1 - y0))))
