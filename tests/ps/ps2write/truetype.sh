# The reader's TrueType fonts: a ps2write body whose font resource is a
# TrueType font with its font file (written here, as this writer embeds no
# TrueType fonts itself) becomes a Type 42 font under the descriptor's
# FontName without its subset prefix, and the text draws as the same objects
# as a PDF do through pdftoppm. Cases: a subset of DejaVu Sans with a (3,1)
# format 4 cmap (names through the glyph list) and post names; the same with
# only a (1,0) Mac cmap of format 0 or 6 (names through the font's encoding,
# Mac Roman here); with post format 3 (no names); the whole font, whose glyf
# table is cut into strings of at most 65400 bytes at glyph boundaries; a
# collection, refused (invalidfont, and a message unless -q); a font with
# no usable cmap. TTFDEBUG traces the tables as they are read.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dCompressPages=false -dProduceDSC=false \
  -o pro.ps -c showpage 2>&1
cat >mk.py <<'PY'
import io, sys
from fontTools.ttLib import TTFont
from fontTools import subset
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
SRC = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
TEXT = 'Hello TrueType'
kind = sys.argv[1]
if kind == 'full':
    data = open(SRC, 'rb').read()
else:
    opts = subset.Options()
    opts.glyph_names = True
    opts.notdef_outline = True
    f = TTFont(SRC)
    s = subset.Subsetter(opts)
    s.populate(text=TEXT)
    s.subset(f)
    best = f.getBestCmap()
    if kind in ('mac0', 'mac6', 'post3', 'nocmap'):
        sub = CmapSubtable.newSubtable(6 if kind == 'mac6' else 0 if kind != 'nocmap' else 4)
        sub.platformID, sub.platEncID, sub.language = (0, 3, 0) if kind == 'nocmap' else (1, 0, 0)
        sub.cmap = {c: g for c, g in best.items() if c < 256}
        f['cmap'].tables = [sub]
    if kind == 'post3':
        f['post'].formatType = 3.0
    b = io.BytesIO()
    f.save(b)
    data = b.getvalue()
    if kind == 'ttc':
        data = b'ttcf' + data[4:]
src = TTFont(SRC)
upem, cmap, hm = src['head'].unitsPerEm, src.getBestCmap(), src['hmtx']
w = [round(hm[cmap[c]][0] * 1000 / upem) if c in cmap else 0 for c in range(32, 127)]
content = b'BT /F1 24 Tf 10 40 Td (' + TEXT.encode() + b') Tj ET\n'
enc = '/Encoding/WinAnsiEncoding' if kind in ('unicode', 'full') else ''
objs = [
    (4, b'<</Type/Page/MediaBox [0 0 612 792]/Parent 3 0 R/Resources<</ProcSet[/PDF/Text]'
        b'/Font<</F1 6 0 R>>>>/Contents 5 0 R>>'),
    (3, b'<< /Type /Pages /Kids [4 0 R] /Count 1 >>'),
    (1, b'<</Type /Catalog /Pages 3 0 R>>'),
    (6, ('<</Type/Font/Subtype/TrueType/BaseFont/ABCDEF+DejaVuSans/FirstChar 32/LastChar 126'
         '/Widths [%s]/FontDescriptor 7 0 R%s>>' % (' '.join(map(str, w)), enc)).encode()),
    (7, b'<</Type/FontDescriptor/FontName/ABCDEF+DejaVuSans/FontBBox[-1021 -463 1793 1232]/Flags 32'
        b'/ItalicAngle 0/Ascent 928/Descent -236/CapHeight 700/StemV 80/FontFile2 8 0 R>>'),
    (8, b'<</Length %d>>stream\n' % len(data) + data + b'\nendstream'),
    (5, b'<</Length %d>>stream\n' % len(content) + content + b'endstream'),
]
pro = open('pro.ps', 'rb').read()
pro = pro[:pro.index(b'\n4 0 obj\n') + 1]
body = b''.join(b'%d 0 obj\n' % n + o + b'\nendobj\n' for n, o in objs)
# After the body: what font the reader made.
tail = (b'FontDirectory /DejaVuSans .knownget\n'
        b' { dup /FontType get (FontType ) print =only /sfnts get dup length ( sfnts strings ) print =only\n'
        b'   0 exch { length 2 copy lt { exch } if pop } forall (, longest ) print = }\n'
        b' { (no DejaVuSans font) = } ifelse\n')
open(kind + '.ps', 'wb').write(pro + body + b'xref\n0 0\ntrailer\n<< >>\nstartxref\n0\n%%EOF\n' + tail)
pdf = io.BytesIO()
pdf.write(b'%PDF-1.4\n')
offs = {}
for n, o in objs:
    offs[n] = pdf.tell()
    pdf.write(b'%d 0 obj\n' % n + o + b'\nendobj\n')
x = pdf.tell()
pdf.write(b'xref\n0 9\n0000000000 65535 f \n')
for n in range(1, 9):
    pdf.write(b'%010d 00000 n \n' % offs[n] if n in offs else b'0000000000 65535 f \n')
pdf.write(b'trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % x)
open(kind + '.pdf', 'wb').write(pdf.getvalue())
PY
while read -r kind switches; do
  [ "$switches" = - ] && switches=
  switches=${switches//,/ }
  /usr/bin/python3 mk.py "$kind" 2>/dev/null || echo "$kind: no test file"
  # shellcheck disable=SC2086
  out=$("$QM" -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 $switches -o "$kind-qm.ppm" "$kind.ps" 2>&1 |
        grep -e '^FontType' -e "^Can't" -e 'cmap' -e 'Error handled' -e '^table')
  # The trace: one line for each table, in offset order, the head first.
  [[ $switches == *TTFDEBUG* ]] &&
    out="$(grep -c '^table ' <<<"$out") tables traced, the first $(grep -m1 -o '^table [^ ]*' <<<"$out")"
  out=$(head -4 <<<"$out")
  page=
  if [[ $out != *"Error handled"* ]] && pdftoppm -r 72 -aa no -aaVector no -singlefile "$kind.pdf" "$kind-back" 2>/dev/null; then
    page=", page: $(python3 "$CASES/../pdfout/pixcmp.py" near "$kind-qm.ppm" "$kind-back.ppm")"
  fi
  echo "$kind ${switches:--}: ${out//$'\n'/ | }$page"
done <<'CASES'
unicode -q
mac0 -q
mac6 -q
post3 -q
full -q
ttc -q
ttc -
nocmap -q
unicode -q,-dTTFDEBUG
CASES
