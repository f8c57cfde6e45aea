# The TrueType loader on files made here (tests/tools/sfnt.py): a
# collection without the requested subfont, a big hmtx read in pieces, a
# cmap format it cannot read, and embedded PDF fonts without a cmap or with
# a symbolic (3,0) subtable.
python3 - "$CASES" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + '/../../tools')
from sfnt import *
sq = simple_glyph(square())
sq += b'\0' * (len(sq) % 2)
glyphs = [b'', sq, sq, sq, sq, sq]
name = b'\0\0\0\1\0\x12' + u16(1) + u16(0) + u16(0) + u16(6) + u16(6) + u16(0) + b'TTTest'
def font(extra=(), glyphs=glyphs, metrics=None):
    return basic_font(glyphs, metrics) + [(b'name', name)] + list(extra)
open('two.ttc', 'wb').write(ttc([font(), font()]))
# 17500 long metrics: a hmtx of 70000 bytes.
open('bighmtx.ttf', 'wb').write(sfnt(font(metrics=[(500, 0)] * 17500)))
open('fmt12.ttf', 'wb').write(sfnt(font([(b'cmap', cmap([(3, 10, cmap_format12([(0x41, 0x45, 1)]))]))])))
open('nocmap.ttf', 'wb').write(sfnt(font()))
open('symbol.ttf', 'wb').write(sfnt(font([(b'cmap', cmap([(3, 0, cmap_format4({0xF041: 5}))]))])))
open('unicode.ttf', 'wb').write(sfnt(font([(b'cmap', cmap([(3, 1, cmap_format4({0x41: 1, 0x20AC: 2, 0x42: 3}))]))])))
PY
# The collection's message is not QUIET: this run shows the banner, whose
# lines are left out.
cat > ttc.ps <<'EOF2'
.loadttfontdict begin 40 dict begin
(two.ttc) (r) file 1 .loadttfonttables tabs length =
{ (two.ttc) (r) file 2 .loadttfonttables } stopped { (error: ) print $error /errorname get == } if
EOF2
"$QM" -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true ttc.ps 2>&1 | tail -n 3
cat > run.ps <<'EOF2'
/pdfformaterror { print flush } def
(bighmtx.ttf) (r) file .loadttfont /sfnts get { length =only ( ) print } forall () =
(fmt12.ttf) (r) file .loadttfont /Encoding get 65 get ==
(nocmap.ttf) (r) file false null .loadpdfttfont /CharStrings get length =
(symbol.ttf) (r) file true null .loadpdfttfont
dup /Encoding get 16#41 get == /CharStrings get /41 get =
% A symbolic font whose cmap is (3,1): the plain mapping, with warnings.
(unicode.ttf) (r) file true [ /A /B /C ] .loadpdfttfont /CharStrings get length =
% Not symbolic, (3,1), an Encoding given: glyph-list names and uniXXXX names
% through the Unicode values; without one, WinAnsiEncoding.
(unicode.ttf) (r) file false [ /A /uni20AC /B ] .loadpdfttfont
dup /CharStrings get dup /A get =only ( ) print dup /uni20AC get =only ( ) print /B get =
/Encoding get 1 get ==
(unicode.ttf) (r) file false null .loadpdfttfont
dup /CharStrings get dup /A get =only ( ) print /Euro get = /Encoding get 16#80 get ==
EOF2
"$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true run.ps 2>&1 | head -30
