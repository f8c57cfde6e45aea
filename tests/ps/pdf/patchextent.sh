# Tensor-patch shadings whose patches reach far beyond the page (a Decode
# range of a million units, every pole at a corner of it, so that each patch
# folds over itself): the work follows the clipped area, so that ten and
# then two thousand such patches take seconds, and patches forty times the
# page's size paint what pdftoppm paints.
. "$CASES/lib.sh"
# patches OUT.pdf N D [grid]: N patches of random poles at the corners of
# the square -D..D around a page of 100 x 100 points ("grid": one patch, its
# poles on a regular grid over the square, its corners red, green, blue and
# white).
patches() {
  PYTHONPATH="$CASES/../../tools" python3 - "$@" <<'PY'
import random, struct, sys, zlib
from pdfobjs import pdf_bytes
out, n, d = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
data = b''
if sys.argv[4:] == ['grid']:
    n = 0
    data = b'\0'
    # The tensor patch's poles in the order of the data: the boundary
    # clockwise from (0, 0), then the four interior poles.
    order = [(0, 0), (0, 1), (0, 2), (0, 3), (1, 3), (2, 3), (3, 3), (3, 2), (3, 1), (3, 0),
             (2, 0), (1, 0), (1, 1), (1, 2), (2, 2), (2, 1)]
    for i, j in order:
        data += struct.pack('>HH', 65535 * j // 3, 65535 * i // 3)
    data += bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255])
for _ in range(n):
    data += b'\0'
    for _ in range(16):
        data += struct.pack('>HH', random.choice([0, 65535]), random.choice([0, 65535]))
    data += bytes(random.randrange(256) for _ in range(12))
z = zlib.compress(data)
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>', 2: b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        3: b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R'
           b' /Resources << /Shading << /S 5 0 R >> >> >>',
        4: b'<< /Length 6 >>\nstream\n/S sh\n\nendstream',
        5: b'<< /ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8'
           b' /BitsPerFlag 8 /Decode [-%d %d -%d %d 0 1 0 1 0 1] /Filter /FlateDecode /Length %d >>'
           b'\nstream\n' % (d, d, d, d, len(z)) + z + b'\nendstream'}
open(out, 'wb').write(pdf_bytes(objs))
PY
}
# compare A.ppm B.ppm: the pixels whose colours differ by more than 48.
compare() {
  python3 - "$@" <<'PY'
import sys
sys.path.insert(0, __import__('os').environ['CASES'] + '/../../tools')
from pgm import pnm_fields
def load(path):
    data = open(path, 'rb').read()
    fields, pos = pnm_fields(data, 0, 4)
    return (int(fields[1]), int(fields[2])), data[pos + 1:]
(sa, a), (sb, b) = load(sys.argv[1]), load(sys.argv[2])
bad = sum(1 for i in range(0, len(a), 3) if max(abs(a[i + k] - b[i + k]) for k in range(3)) > 48)
white = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] == b'\xff\xff\xff')
print('sizes', sa, sb, 'fewer than 3% of the pixels apart' if bad * 100 < 3 * len(a) // 3 else 'apart: %d' % bad,
      '; white pixels: %d' % white)
PY
}
for case in "10 1000000" "2000 1000000"; do
  set -- $case
  echo "== $1 patches over -$2..$2"
  patches a.pdf "$1" "$2"
  timeout 60 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=a.ppm a.pdf >out.txt 2>&1
  echo "exit $?"
  cat out.txt
  [ "$(stat -c %s a.ppm 2>/dev/null || echo 0)" -ge 30000 ] && echo "page written"
done
for case in "30 4000" "1 4000 grid" "1 400 grid"; do
  set -- $case
  echo "== $case, with pdftoppm"
  patches b.pdf $case
  timeout 60 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -sOutputFile=b.ppm b.pdf
  echo "exit $?"
  pdftoppm -r 72 b.pdf ref
  compare b.ppm ref-1.ppm
done
