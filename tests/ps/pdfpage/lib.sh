# Shell helpers of the PDF page cases (sourced by each NAME.sh), over those
# of the PDF document cases.
. "$CASES/../pdf/lib.sh"
# page OUT.pdf CONTENT [RESOURCES] [CATALOG ENTRIES] [MORE OBJECTS]: a
# one-page document of 100 x 100 points whose content stream is CONTENT;
# MORE OBJECTS are description lines from object 5 on.
page() {
  mk "$1" <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R $4 >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << $3 >> >>
obj 4
<< >>
stream
$2
endstream
$5
DESC
}
# pixels FILE X,Y...: the samples of a binary PGM or PPM file at the points
# (rows counted from the top), in hex.
pixels() {
  python3 - "$@" <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
path = sys.argv[1]
data = open(path, 'rb').read()
fields, pos = pnm_fields(data, 0, 4)
w, n = int(fields[1]), 3 if fields[0] == b'P6' else 1
out = []
for p in sys.argv[2:]:
    x, y = map(int, p.split(','))
    o = pos + 1 + (y * w + x) * n
    out.append('(%s) %s' % (p, ''.join('%02x' % b for b in data[o:o + n])))
print(path + ': ' + ' '.join(out))
PY
}
# gray OUT.pgm FILE.pdf [SWITCHES...] / rgb OUT.ppm FILE.pdf [SWITCHES...]:
# the page at 72 dpi.
gray() { local o=$1 f=$2; shift 2; "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile="$o" "$@" "$f"; }
rgb() { local o=$1 f=$2; shift 2; "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile="$o" "$@" "$f"; }
# ink FILE.pgm: the box of dark pixels (below 128) the page marks, or blank.
ink() {
  python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
d = open(sys.argv[1], 'rb').read()
f, pos = pnm_fields(d, 0, 4)
w, h = int(f[1]), int(f[2]); px = d[pos + 1:]
pts = [(x, y) for y in range(h) for x in range(w) if px[y * w + x] < 128]
print(sys.argv[1] + ': ' + ('blank' if not pts else '%d %d %d %d' % (
    min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))))
PY
}
