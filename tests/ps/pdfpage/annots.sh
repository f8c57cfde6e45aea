# Annotations after the page's content: the flags for printing and viewing,
# appearances fitted into their rectangles and their states, borders and
# UserUnit, the built-in drawings (stamps, text markup, highlights, ink,
# notes), ShowAnnots, and the form fields of ShowAcroForm.
. "$CASES/lib.sh"
msgs() { grep -v -e '^exit 0' -e '^E: $' -e 'This file had' -e 'notify the author' -e 'does not conform' \
  -e 'specification\.' -e '^Processing pages' -e '^Page '; }
# draw FILE [SWITCHES...]: the page at 72 dpi as viewed (annotations without
# flags are drawn only then); print FILE: as printed by a file device.
draw() { local f=$1; shift; show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=${f%.pdf}.ppm -dPrinted=false "$@" "$f" | msgs; }
print() { local f=$1; shift; show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=${f%.pdf}.ppm "$@" "$f" | msgs; }
# raster FILE: python3 code after it sees w, h, n (samples a pixel) and px(x, y).
raster() {
  local f=$1; shift
  python3 -c "
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
d = open('$f', 'rb').read(); fl, pos = pnm_fields(d, 0, 4)
w, h, n = int(fl[1]), int(fl[2]), 3 if fl[0] == b'P6' else 1
p = d[pos + 1:]
px = lambda x, y: p[(y * w + x) * n:(y * w + x) * n + n].hex()
$1"
}
# annots OUT.pdf 'ANNOT...' [MORE OBJECTS] [PAGE ENTRIES] [CATALOG ENTRIES]: a blank page whose
# annotations are the dictionaries given, one a line; object 20 is a black
# square appearance of BBox [0 0 1 1].
annots() {
  local out=$1 list=$2 more=$3 pageent=$4 cat=$5 n=5 refs= objs=
  while IFS= read -r a; do
    [ -n "$a" ] || continue
    refs="$refs $n 0 R"; objs="$objs
obj $n
$a"; n=$((n + 1))
  done <<<"$list"
  mk "$out" <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R $cat >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [$refs] $pageent >>
obj 4
<< >>
stream
0.5 g 0 0 50 20 re f
endstream
$objs
obj 20
<< /Subtype /Form /BBox [0 0 1 1] >>
stream
0 0 1 1 re f
endstream
$more
DESC
}

echo "== F 2, 36, 32, 32 for /3D, 0 and 4: printed (a file device), then viewed"
annots f.pdf "<< /Subtype /Square /F 2 /Rect [0 80 20 100] /AP << /N 20 0 R >> >>
<< /Subtype /Square /F 36 /Rect [20 80 40 100] /AP << /N 20 0 R >> >>
<< /Subtype /Square /F 32 /Rect [40 80 60 100] /AP << /N 20 0 R >> >>
<< /Subtype /3D /F 32 /Rect [60 80 80 100] /AP << /N 20 0 R >> >>
<< /Subtype /Square /Rect [80 80 100 100] /AP << /N 20 0 R >> >>
<< /Subtype /Square /F 4 /Rect [0 60 20 80] /AP << /N 20 0 R >> >>"
print f.pdf; pixels f.ppm 10,10 30,10 50,10 70,10 90,10 10,30
draw f.pdf; pixels f.ppm 10,10 30,10 50,10 70,10 90,10 10,30
echo "-- -dShowAnnots=false draws none"
draw f.pdf -dShowAnnots=false; pixels f.ppm 30,10 10,30

echo "== an appearance of BBox [10 10 110 60] in Rect [0 0 200 100] (here halved by a Matrix): scaled, its corner on the rectangle's"
annots b.pdf "<< /Subtype /Square /Rect [10 10 60 35] /AP << /N 6 0 R >> >>" "obj 6
<< /Subtype /Form /BBox [10 10 110 60] /Matrix [0.5 0 0 0.5 0 0] >>
stream
1 0 0 rg 10 10 50 25 re f
endstream"
draw b.pdf; pixels b.ppm 9,89 11,89 34,78 36,78 11,66 11,64
echo "-- a zero-size box, no Rect, no Subtype"
annots z.pdf "<< /Subtype /Square /Rect [10 10 60 35] /AP << /N 21 0 R >> >>
<< /Subtype /Square /AP << /N 20 0 R >> >>
<< /Rect [0 0 10 10] /AP << /N 20 0 R >> >>" "obj 21
<< /Subtype /Form /BBox [10 10 10 60] >>
stream
1 0 0 rg 10 10 50 25 re f
endstream"
draw z.pdf; pixels z.ppm 1,1 5,95 20,80

echo "== states /On and /Off: AS /Off draws /Off, a missing state nothing, no AS the state there is; only D"
ONOFF="/AP << /N << /On 21 0 R /Off 22 0 R >> >>"
annots s.pdf "<< /Subtype /Widget /Rect [0 0 40 40] $ONOFF /AS /Off >>
<< /Subtype /Widget /Rect [60 0 100 40] /AP << /D 21 0 R >> >>
<< /Subtype /Widget /Rect [0 60 40 100] $ONOFF /AS /Nope >>
<< /Subtype /Widget /Rect [60 60 100 100] /AP << /N << /On 21 0 R >> >> >>" "obj 21
<< /BBox [0 0 40 40] >>
stream
1 0 0 rg 0 0 40 40 re f
endstream
obj 22
<< /BBox [0 0 40 40] >>
stream
0 0 1 rg 0 0 40 40 re f
endstream"
draw s.pdf; pixels s.ppm 20,70 80,70 20,20
# Without AS the first state the dictionary gives: either, by its order.
raster s.ppm "print('no AS (80,20):', 'a state' if px(80, 20) in ('ff0000', '0000ff') else px(80, 20))"

echo "== a BS of width 2 on a page of UserUnit 2 strokes width 1 (2 pixels); with -dNoUserUnit width 2"
annots u.pdf "<< /Subtype /Link /Rect [10 10 90 90] /BS << /W 2 >> /C [1 0 0] >>" "" "/UserUnit 2"
for sw in -dNoUserUnit=false -dNoUserUnit; do
  draw u.pdf $sw
  raster u.ppm "print('$sw: page', w, 'red columns in the middle row', [x for x in range(w // 4) if px(x, h // 2) == 'ff0000'])"
done
echo "-- a dashed BS, a Border array, and a bad border object"
annots d.pdf "<< /Subtype /Link /Rect [10 10 90 90] /BS << /W 2 /S /D /D [10 10] >> >>
<< /Subtype /Link /Rect [30 30 70 70] /Border [0 0 4] >>
<< /Subtype /Link /Rect [40 40 60 60] /Border 7 >>"
draw d.pdf; pixels d.ppm 11,15 11,25 31,50 33,50 41,50

echo "== stamps: /Unknown draws DRAFT in the red frame; /TopSecret; /Approved in green"
annots t.pdf "<< /Subtype /Stamp /Rect [5 70 95 95] /Name /Unknown >>
<< /Subtype /Stamp /Rect [5 40 95 65] /Name /TopSecret >>
<< /Subtype /Stamp /Rect [5 10 95 35] /Name /Approved >>"
draw t.pdf
raster t.ppm "
for name, top in (('Unknown', 5), ('TopSecret', 35), ('Approved', 65)):
    cols = {}
    for y in range(top, top + 25):
        for x in range(w):
            cols[px(x, y)] = cols.get(px(x, y), 0) + 1
    cols.pop('ffffff', None)
    print(name, sorted(cols, key=lambda c: -cols[c])[:2])"

echo "== an Underline and a StrikeOut on a quadrilateral 14 high at 720 dpi: 0.875 wide, 2 and 6 above its base"
Q="/QuadPoints [10 24 90 24 10 10 90 10]"
for t in Underline StrikeOut; do
  annots l.pdf "<< /Subtype /$t /Rect [10 10 90 24] $Q >>"
  draw l.pdf -r720 -sDEVICE=pgmraw -sOutputFile=l.pgm
  raster l.pgm "
rows = [y for y in range(h) if px(500, y) == '00']
print('$t rows', rows[0], 'to', rows[-1], '=', len(rows), 'pixels; centre', (h - (rows[0] + rows[-1] + 1) / 2) / 10, 'pt')"
done

echo "== a yellow Highlight over white and over the 0.5 gray fill, then with -dNOTRANSPARENCY"
annots h.pdf "<< /Subtype /Highlight /Rect [0 0 100 40] /QuadPoints [10 30 90 30 10 10 90 10] /C [1 1 0] >>"
draw h.pdf; pixels h.ppm 70,80 30,85
draw h.pdf -dNOTRANSPARENCY; pixels h.ppm 70,80 30,85 50,70
for opt in "" -dNOTRANSPARENCY; do
  draw h.pdf $opt -sOutputFile=hf.ppm; draw h.pdf $opt -dMaxBitmap=10000 -sOutputFile=hb.ppm
  cmp -s hf.ppm hb.ppm && echo "banded${opt:+ with $opt}: the same bytes" || echo "banded${opt:+ with $opt}: differs"
done

echo "== Squiggly, Ink and Text drawings paint in their colours"
annots k.pdf "<< /Subtype /Squiggly /Rect [0 60 100 80] /QuadPoints [10 80 90 80 10 60 90 60] /C [0 0 1] >>
<< /Subtype /Ink /Rect [0 30 100 50] /InkList [[10 40 30 45 30 45 50 35 70 40]] /C [0 1 0] >>
<< /Subtype /Text /Rect [80 0 100 20] /C [1 0 0] >>"
draw k.pdf
raster k.ppm "
def colours(y0, y1, x0=0, x1=100):
    return sorted({px(x, y) for y in range(y0, y1) for x in range(x0, x1)} - {'ffffff'})[:3]
print('squiggly', colours(20, 40)[:1], 'ink', colours(50, 70), 'note', colours(80, 100, 80, 100))"

echo "== ShowAcroForm: a choice field, a signature, check boxes without appearances"
annots a.pdf "<< /Subtype /Widget /Rect [0 0 20 20] /FT /Ch /P 3 0 R >>
<< /Subtype /Widget /Rect [20 0 40 20] /FT /Sig /P 3 0 R >>
<< /Subtype /Widget /Rect [40 0 60 20] /FT /Btn /P 3 0 R >>
<< /Subtype /Widget /Rect [60 0 80 20] /FT /Btn /Ff 65536 /P 3 0 R /AP << /N 20 0 R >> >>" "obj 12
<< /Fields [5 0 R 6 0 R 7 0 R 8 0 R] >>" "" "/AcroForm 12 0 R"
draw a.pdf -dShowAcroForm; pixels a.ppm 70,90
echo "-- with NeedAppearances, a text field's appearance from DA and a value of 1500 characters with parentheses"
annots x.pdf "<< /Subtype /Widget /Rect [0 50 100 70] /FT /Tx /P 3 0 R /Parent 12 0 R /V ($(python3 -c "print('\\(' * 500 + 'x' * 500 + '\\)' * 500)")) >>" "obj 12
<< /Kids [5 0 R] /DA (/Helv 0 Tf 0 g) /T (f) >>
obj 13
<< /Fields [12 0 R] /NeedAppearances true >>" "" "/AcroForm 13 0 R"
cat > x.ps <<'PS'
pdfprobe
Trailer /Root oget /AcroForm oget /Fields oget 0 oget /Kids oget 0 oget make_tx_da
/AP get /N get dup /BBox get == dup /Length get = /File get
dup 0 24 getinterval = dup dup length 16 sub 16 getinterval =
[ exch { token { exch } { exit } ifelse } loop ] { dup type /stringtype eq { length = } { == } ifelse } forall
PS
show -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -sPDFFILE=x.pdf "$CASES/../pdf/probe.ps" x.ps
