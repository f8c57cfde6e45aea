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
# sqfont FONTNAME UNIQUEID NOTDEF [outside]: the text of a Type 1 font (for
# t1asm) whose A is an 800-unit square and B a 400-unit one (advances 1000
# and 500); NOTDEF is the .notdef line or empty; "outside" defines PaintType
# after the font dictionary is closed.
sqfont() {
  local inside="/PaintType 0 def" outside=""
  if [ "${4:-}" = outside ]; then outside=$inside; inside=""; fi
  cat <<T1
%!PS-AdobeFont-1.0: $1 001.000
11 dict begin
/FontInfo 2 dict dup begin /version (001.000) readonly def end readonly def
/FontName /$1 def
/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 66 /B put readonly def
$inside
/FontType 1 def
/FontMatrix [0.001 0 0 0.001 0 0] readonly def
/FontBBox {0 0 1000 1000} readonly def
/UniqueID $2 def
currentdict end
$outside
currentfile eexec
dup /Private 8 dict dup begin
/RD{string currentfile exch readstring pop}executeonly def
/ND{noaccess def}executeonly def
/NP{noaccess put}executeonly def
/BlueValues [] def
/MinFeature{16 16}def
/password 5839 def
/Subrs 0 array
ND
2 index /CharStrings 3 dict dup begin
$3
/A {
	0 1000 hsbw
	0 0 rmoveto
	800 0 rlineto
	0 800 rlineto
	-800 0 rlineto
	closepath
	endchar
	} ND
/B {
	0 500 hsbw
	0 0 rmoveto
	400 0 rlineto
	0 400 rlineto
	-400 0 rlineto
	closepath
	endchar
	} ND
end
end
readonly put
noaccess put
dup/FontName get exch definefont pop
mark currentfile closefile
T1
}
