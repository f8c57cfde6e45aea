# Halftoned tiles keep the page's phase. A 1-bit page with a halftoned gray
# fill and a pattern of halftoned gray cells (its step a multiple of the
# screen's period), placed on the page's grid and one pixel off it in y and
# in x: drawn back from pswrite, it is the direct rendering pixel for pixel
# (the tiles' halftone took the phase of the tile, not of the page, before).
# On 1-bit gray and CMYK pages the tile of a flat colour, where the pattern
# places it at its origin, is the flat fill's halftone there.
# The tiling itself: a pattern fill cut into two rectangles at an odd row
# and column draws what the whole fill draws, on a full and a banded page.
cat >ht.ps <<'PS'
0.4 setgray 13 17 201 203 rectfill
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16
   /PaintProc { pop 0.4 setgray 0 0 11 9 rectfill } >>
dup matrix makepattern setpattern 230 20 110 200 rectfill
dup [1 0 0 1 0 1] makepattern setpattern 350 20 110 200 rectfill
[1 0 0 1 1 0] makepattern setpattern 470 20 110 200 rectfill
showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r72 -o direct.pbm ht.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pswrite -r72 -o ht.out.ps ht.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r72 -o back.pbm ht.out.ps
pat='<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 7 5] /XStep 7 /YStep 5
  /PaintProc { pop 1 0 0 setrgbcolor 0 0 3 2 rectfill 0 0 1 setrgbcolor 4 3 2 1 rectfill } >>
  [1 0 0 1 0.4 0.3] makepattern setpattern'
echo "$pat 20 20 250 300 rectfill 300 20 101 300 rectfill showpage" >whole.ps
echo "$pat 20 20 250 81 rectfill 20 101 250 219 rectfill 300 20 37 300 rectfill
  337 20 64 300 rectfill showpage" >cut.ps
for f in whole cut; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o $f.ppm $f.ps
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -dMaxBitmap=1000 -dBandHeight=37 -o $f-band.ppm $f.ps
done
for dev in pbmraw pkmraw; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -g96x96 -r72 -o flat-$dev.pnm \
    -c '1 0.5 0 setrgbcolor 0 0 96 96 rectfill showpage'
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -g96x96 -r72 -o tiled-$dev.pnm \
    -c '<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8
      /PaintProc { pop 1 0.5 0 setrgbcolor 0 0 8 8 rectfill } >>
      [1 0 0 1 3 5] makepattern setpattern 0 0 96 96 rectfill showpage'
done
/usr/bin/python3 - <<'PY'
from PIL import Image, ImageChops
def differ(a, b):
    a, b = Image.open(a).convert('RGB'), Image.open(b).convert('RGB')
    assert a.size == b.size
    return sum(1 for p in ImageChops.difference(a, b).convert('L').getdata() if p)
print('pswrite drawn back: %d pixels differ' % differ('direct.pbm', 'back.pbm'))
for dev in ('pbmraw', 'pkmraw'):
    # The tile at the pattern's origin (3, 5): device columns 3 to 10, rows 83 to 90.
    box = (3, 83, 11, 91)
    a = Image.open('flat-%s.pnm' % dev).convert('RGB').crop(box)
    b = Image.open('tiled-%s.pnm' % dev).convert('RGB').crop(box)
    n = sum(1 for p in ImageChops.difference(a, b).convert('L').getdata() if p)
    print('%s: the tile at the origin differs from the flat fill in %d pixels' % (dev, n))
print('a pattern fill cut in two: %d pixels differ, banded %d, banded whole %d' % (
    differ('whole.ppm', 'cut.ppm'), differ('whole.ppm', 'cut-band.ppm'),
    differ('whole.ppm', 'whole-band.ppm')))
PY
