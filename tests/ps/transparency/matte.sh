# Soft-masked images with premultiplied colour (the mask's Matte): the image
# is divided by the mask's alpha before it is blended, as pdftoppm draws it.
# Each row of cases: the image's colour space and depth, its true colour,
# the Matte; the 4 x 2 image fades it out over blue at alpha 1, 0.75, 0.5
# and 0.25, its samples premultiplied against the Matte. The pixels are
# compared with pdftoppm's within a few levels (the two round differently).
. "$CASES/../pdfpage/lib.sh"
at="10,25 35,25 60,25 85,25 10,75 35,75 60,75 85,75"
while read -r name cs bpc colour matte; do
  eval "$(python3 - "$bpc" "$colour" "$matte" <<'PY'
import sys
bpc = int(sys.argv[1]); c = [float(v) for v in sys.argv[2].split(',')]
m = [float(v) for v in sys.argv[3].split(',')]
alpha = [255, 191, 128, 64]
mx = (1 << bpc) - 1
bits = ''
for a in alpha:
    for ci, mi in zip(c, m):
        bits += format(round(mx * (mi + a / 255 * (ci - mi))), '0%db' % bpc)
bits += '0' * (-len(bits) % 8)
row = ''.join('%02x' % int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
print("img='%s'" % (row * 2 + '>'))
print("mat='%s'" % ' '.join(sys.argv[3].split(',')))
PY
)"
  page $name.pdf "0 0 1 rg 0 0 100 100 re f q 100 0 0 100 0 0 cm /Im Do Q" \
    "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 2 /ColorSpace /$cs /BitsPerComponent $bpc /SMask 6 0 R /Filter /ASCIIHexDecode >>
stream
$img
endstream
obj 6
<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [$mat] /Filter /ASCIIHexDecode >>
stream
ffbf8040ffbf8040>
endstream"
  rgb q.ppm $name.pdf
  pdftoppm -r 72 $name.pdf p
  echo "== $name: $cs $bpc bits, colour $colour, Matte $matte"
  pixels q.ppm $at
  python3 - q.ppm p-1.ppm $bpc $at <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
def px(path):
    d = open(path, 'rb').read(); f, pos = pnm_fields(d, 0, 4)
    return int(f[1]), d[pos + 1:]
(w, a), (wb, b) = px(sys.argv[1]), px(sys.argv[2])
# The divided colour is encoded again in the image's depth: one step of it.
tol = max(3, 255 // ((1 << int(sys.argv[3])) - 1))
worst = 0
for p in sys.argv[4:]:
    x, y = map(int, p.split(','))
    worst = max(worst, max(abs(a[(y * w + x) * 3 + i] - b[(y * wb + x) * 3 + i]) for i in range(3)))
print('within %d of pdftoppm at every point:' % tol, 'yes' if worst <= tol else 'no (%d)' % worst)
PY
done <<'CASES'
rgb8 DeviceRGB 8 1,0,0 0.5,0.5,0.5
rgb16 DeviceRGB 16 0,1,0.2 0,0,0
gray8 DeviceGray 8 1 0
gray4 DeviceGray 4 0 1
CASES
# ImageType 103 drawn directly (no compositor), its opacity mask interleaved
# with the samples and from a source of its own: half red premultiplied
# against black at alpha 1, 0.75, 0.5 and 0.25 comes out half red (0x80, or
# 0x7f where the premultiplied sample rounded down).
echo "== ImageType 103 with Matte [0 0 0], the mask interleaved (1) and separate (3)"
for it in 1 3; do
  if [ $it = 1 ]; then
    DATA="<ff800000 bf600000 80400000 40200000>" MASK=""
  else
    DATA="<800000 600000 400000 200000>" MASK="/DataSource <ffbf8040>"
  fi
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g4x1 -sOutputFile=i.ppm -c "/DeviceRGB setcolorspace 4 1 scale
    << /ImageType 103 /Matte [0 0 0]
       /DataDict << /Width 4 /Height 1 /BitsPerComponent 8 /ImageMatrix [4 0 0 -1 0 1] /DataSource $DATA >>
       /OpacityMaskDict << /Width 4 /Height 1 /BitsPerComponent 8 /ImageMatrix [4 0 0 -1 0 1] /InterleaveType $it $MASK >>
    >> .image3x showpage"
  echo "InterleaveType $it: exit $? $(tail -c 12 i.ppm | od -An -tx1)"
done
# The PDF writer takes the mask itself: it writes the samples as they are
# with the Matte, and pdftoppm draws the written file as the original.
echo "== rgb8.pdf through duzudide, drawn back by pdftoppm"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide -sOutputFile=w.pdf rgb8.pdf
echo "exit $? Matte written: $(grep -a -c '/Matte' w.pdf)"
pdftoppm -r 72 rgb8.pdf o
pdftoppm -r 72 w.pdf w
python3 - o-1.ppm w-1.ppm <<'PY'
import sys
a, b = (open(p, 'rb').read() for p in sys.argv[1:3])
print('the same as the original:', 'yes' if max(abs(x - y) for x, y in zip(a[-30000:], b[-30000:])) <= 2 else 'no')
PY
