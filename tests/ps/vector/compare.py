# compare.py A.ppm B.ppm: the share of pixels (in percent) that differ by
# more than 8 in some channel, and whether it is at most 0.1 %.
import sys
from PIL import Image, ImageChops

a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB')
if a.size != b.size:
    print('sizes differ:', a.size, b.size)
    sys.exit(1)
diff = ImageChops.difference(a, b)
bands = [band.point(lambda v: 255 if v > 8 else 0) for band in diff.split()]
mask = ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])
n = mask.histogram()[255]
share = 100.0 * n / (a.size[0] * a.size[1])
print('within 0.1 %' if share <= 0.1 else 'differs: %.3f %% of pixels' % share)
