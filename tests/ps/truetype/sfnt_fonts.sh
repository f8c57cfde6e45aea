# Type 42 fonts made here (tests/tools/sfnt.py): the loca repair, composite
# glyphs, .notdef with RenderTTNotdef false, glyph programs that cannot run
# (once-per-font warnings), and glyphs drawn from sfnts split over strings.
python3 - "$CASES" <<'PY' > fonts.ps
import sys
sys.path.insert(0, sys.argv[1] + '/../../tools')
from sfnt import *
sq = simple_glyph(square())
sq += b'\0' * (len(sq) % 2)
L = len(sq)
def loca_font(glyf_pad):
    # 1001 loca entries over a maxp of 900 glyphs; glyph 899 is a square,
    # the entries above 900 point at the end of glyf (or 4 bytes before it).
    glyf = sq + b'\0' * glyf_pad
    offs = [0] * 900 + [L] * 101
    return [(b'head', head()), (b'hhea', hhea(1)), (b'maxp', maxp(900)), (b'hmtx', hmtx([(500, 100)])),
            (b'loca', loca(offs)), (b'glyf', glyf)]
print(ps_font('LocaIn', sfnt(loca_font(4)), {'.notdef': 0, 'g899': 899, 'g950': 950}))
print(ps_font('LocaOut', sfnt(loca_font(0)), {'.notdef': 0, 'g899': 899, 'g950': 950}))
# Glyph 1 contains itself; glyph 2 takes the metrics of its component 3.
glyphs = [sq, composite_glyph([(1, 0, 0, 0)]), composite_glyph([(0, 0, 0, 0), (3, 50, 0, 0x200)]), sq]
print(ps_font('Comp', sfnt(basic_font(glyphs, [(500, 0), (500, 0), (500, 0), (700, 100)], max_components=2)),
              {'.notdef': 0, 'self': 1, 'two': 2, 'three': 3}))
# A prep measuring along a diagonal, and glyph 1 whose program pops an empty stack.
# PUSHB 0, SZPS (the twilight zone); PUSHB 32 32, SPVFS (a diagonal);
# PUSHB 0 0, MD[0]: a distance measured along the diagonal.
prep_md = bytes([0xB0, 0x00, 0x16, 0xB1, 0x20, 0x20, 0x0A, 0xB1, 0x00, 0x00, 0x49, 0x21])
bad = simple_glyph(square(), instructions=bytes([0x21]))  # POP
print(ps_font('Patent', sfnt(basic_font([b'', sq]) + [(b'prep', prep_md)]), {'.notdef': 0, 'a': 1}))
print(ps_font('BadIns', sfnt(basic_font([b'', bad, sq, sq, sq, bad])), {'.notdef': 0, 'a': 1, 'f': 5}))
# A composite glyph whose own program pops an empty stack: drawn from its
# components without it.
badcomp = composite_glyph([(1, 0, 0, 0x200)], instructions=bytes([0x21]))
print(ps_font('BadComp', sfnt(basic_font([b'', sq, badcomp], max_components=1)), {'.notdef': 0, 'c': 2}))
# sfnts strings of 14, 998 and the rest: the third starts at sfnt offset
# 1012, inside glyph 1; and a font whose first string has 13 bytes, too
# short for an sfnt, which becomes a Type 3 font.
t = basic_font([b'', sq, sq])
t.insert(5, (b'fill', b''))
t[5] = (b'fill', b'\0' * (1002 - (12 + 16 * len(t) + sum((len(d) + 3) // 4 * 4 for _, d in t[:5]))))
data = sfnt(t)
glyf = 12 + 16 * len(t) + sum((len(d) + 3) // 4 * 4 for _, d in t[:6])
assert glyf < 1012 < glyf + len(sq), glyf
print(ps_font('Split', data, {'.notdef': 0, 'a': 1, 'b': 2},
              strings=[data[:14], data[14:1012], data[1012:]]))
print(ps_font('Short', data, {'.notdef': 0, 'a': 1}, strings=[data[:13], data[13:]]))
PY
cat fonts.ps - > run.ps <<'EOF2'
/try { { exec } stopped { (error: ) print $error /errorname get == } if } def
/LocaIn findfont 100 scalefont setfont 0 0 moveto { /g899 glyphshow /g950 glyphshow currentpoint pop = } try
/LocaOut findfont 100 scalefont setfont 0 0 moveto { /g899 glyphshow currentpoint pop = } try
0 0 moveto { /g950 glyphshow currentpoint pop = } try
/Comp findfont 100 scalefont setfont
0 0 moveto { /two glyphshow currentpoint pop 100 mul round 100 div = } try
0 0 moveto { /self glyphshow currentpoint pop = } try
/Split findfont dup /sfnts get { length =only ( ) print } forall () =
100 scalefont setfont 0 0 moveto { /a glyphshow /b glyphshow currentpoint pop = } try
/Short findfont /FontType get =
<< /GridFitTT 1 >> setuserparams
/Patent findfont 20 scalefont setfont 0 0 moveto { /a glyphshow currentpoint pop = } try
/Patent findfont 30 scalefont setfont 0 0 moveto { /a glyphshow currentpoint pop = } try
/BadIns findfont 20 scalefont setfont 0 0 moveto { /f glyphshow /a glyphshow currentpoint pop = } try
/BadIns findfont 30 scalefont setfont 0 0 moveto { /f glyphshow currentpoint pop = } try
/BadComp findfont 40 scalefont setfont 0 0 moveto { /c glyphshow currentpoint pop = } try
% GridFitTT 2 runs no instructions (no warning); 3 runs them and grid-fits
% what they cannot do (the warning was printed once already).
<< /GridFitTT 2 >> setuserparams
/Patent findfont 25 scalefont setfont 0 0 moveto { /a glyphshow currentpoint pop = } try
<< /GridFitTT 3 >> setuserparams
/Patent findfont 35 scalefont setfont 0 0 moveto { /a glyphshow currentpoint pop = } try
<< /GridFitTT 2 >> setuserparams
% .notdef is not drawn with RenderTTNotdef false, but it advances.
<< /RenderTTNotdef false >> setuserparams
/Comp findfont 100 scalefont setfont
nulldevice 0 0 moveto { /.notdef glyphshow currentpoint pop = } try
EOF2
"$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -dDisableFAPI=true run.ps 2>&1 | head -40
# The page stays white when .notdef is not rendered.
{ cat fonts.ps; printf '<< /RenderTTNotdef false >> setuserparams /Comp findfont 100 scalefont setfont 10 10 moveto /.notdef glyphshow /three glyphshow showpage\n'; } > page.ps
"$QM" -q -dBATCH -dNOPAUSE -dDisableFAPI=true -sDEVICE=pbmraw -r72 -g100x100 -sOutputFile=p.pbm page.ps
python3 - <<'PY'
import re
d = open('p.pbm', 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
black = sum(bin(b).count('1') for b in bits)
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
# The square of glyph 3 lies 50 to 80 units right of 10 + the .notdef advance 50.
print('black', black > 0, 'at 85,40', px(85, 40), 'at 30,40', px(30, 40))
PY
