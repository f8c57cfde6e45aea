# Glyphs whose charstrings are malformed, in a CFF font (Type 2 charstrings)
# and a Type 1 font, shown natively and through FreeType. FreeType passes over
# some faults and draws nothing (a Type 1 rlineto without operands, a Type 2
# program that runs off its end): such a glyph is invalidfont through the
# font server too, as natively, and leaves the current point and the operand
# stack as they were. Each line: the glyph, the error or "ok", the advance
# (from x 10), the objects left on the operand stack, and its page's ink box.
# - CFF "A" a 300-unit square; "S" an empty glyph (endchar only: no ink, no
#   error); "B" an rlineto without operands before the square (Type 2 passes
#   over it both ways); "D" a program without endchar; "E" a reserved
#   operator; "F" more operands than the stack holds.
# - Type 1 "A" the square; "R" an rlineto without operands; "S" empty.
/usr/bin/python3 - <<'PY'
import sys
sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
def t2(*prog):
    c = T2CharString(program=list(prog)); c.compile(); return c.bytecode
sq = (0, 0, "rmoveto", 300, "hlineto", 300, "vlineto", -300, "hlineto")
raw = {"A": t2(*sq, "endchar"), "S": t2("endchar"), "B": bytes([5]) + t2(*sq, "endchar"),
       "D": bytes([139, 139, 21, 139 + 100, 6]),
       "E": bytes([139, 139, 21, 12, 37, 14]), "F": bytes([139 + 100]) * 60 + bytes([5, 14])}
fb = FontBuilder(1000, isTTF=False)
fb.setupGlyphOrder([".notdef"] + list(raw))
fb.setupCharacterMap({ord(g): g for g in raw})
cs = {".notdef": T2CharString(program=["endchar"])}
cs.update({g: T2CharString(bytecode=b) for g, b in raw.items()})
fb.setupCFF("BadCFF", {"FullName": "BadCFF"}, cs, {"defaultWidthX": 500, "nominalWidthX": 0})
fb.font["CFF "].cff.topDictIndex[0].FontBBox = [0, 0, 500, 500]
fb.font.recalcBBoxes = False
open("Bad.cff", "wb").write(fb.font["CFF "].compile(fb.font))
PY
/usr/bin/python3 - "$CASES/../.." <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from t1charstrings import cs
sq = [0, 500, "hsbw", 0, 0, "rmoveto", 300, 0, "rlineto", 0, 300, "rlineto", -300, 0, "rlineto",
      "closepath"]
glyphs = {".notdef": cs(0, 500, "hsbw", "endchar"), "A": cs(*sq, "endchar"),
          "R": cs(0, 500, "hsbw", 0, 0, "rmoveto", "rlineto", "endchar"), "S": cs(0, 500, "hsbw", "endchar")}
with open("BadT1.ps", "w") as f:
    f.write("/BadT1 << /FontType 1 /PaintType 0 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500]\n"
            "/Encoding StandardEncoding /Private << /lenIV -1 /BlueValues [] >>\n/CharStrings <<\n")
    for n, b in glyphs.items():
        f.write("/%s <%s>\n" % (n if n != ".notdef" else ".notdef", b.hex()))
    f.write(">> >> definefont pop\n")
PY
for font in BadCFF BadT1; do
  glyphs="A S B D E F"; [ $font = BadT1 ] && glyphs="A R S"
  for fapi in true false; do
    cat >show.ps <<PS
/FontSetInit /ProcSet findresource begin
/BadCFF (Bad.cff) (r) file false false ReadData pop
(BadT1.ps) run
/$font findfont 100 scalefont setfont
[ $(for g in $glyphs; do printf '(%s) ' $g; done) ] { /below exch 10 10 moveto
  dup { show } stopped { \$error /errorname get } { /ok } ifelse exch =only ( ) print =only
  ( ) print currentpoint pop =only ( ) print count 1 sub =only (\n) print pop showpage } forall
PS
    echo "$font, DisableFAPI=$fapi"
    if ! "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=$fapi -sDEVICE=pgmraw -r72 -g100x100 \
        -sOutputFile=g%d.pgm show.ps >lines.txt 2>&1; then
      echo "  qm failed:"; head -3 lines.txt; continue
    fi
    n=0
    while read -r line; do
      n=$((n + 1)); echo "  $line, ink $(/usr/bin/python3 "$CASES/ink.py" box g$n.pgm)"
    done < <(grep -v 'Font Renderer' lines.txt)
  done
done
