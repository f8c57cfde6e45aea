# Text in an uncoloured (PaintType 2) tiling pattern: Type 3 bitmap glyphs
# as the PDF writer makes them (d1, then an image mask), a Type 3 glyph that
# fills a path and a standard font, each shown in the pattern over a gray, an
# RGB and a CMYK base. The pattern's components are the colour: no error, no
# operands left over, the stripes of the pattern in the glyph's ink, and a
# fill in the same colour after the text.
. "$CASES/lib.sh"
msgs() { grep -v -e 'This file had' -e 'notify the author' -e 'does not conform' -e 'specification\.' -e '^$'; }
# The pattern: a stripe 2 points wide every 4 points.
pattern="obj 5
<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 >>
stream
0 0 2 4 re f
endstream"
# type3 BODY: object 6, a Type 3 font whose glyph 0 (one unit square) is BODY.
type3() {
  echo "obj 6
<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 0 /LastChar 0
   /Widths [1] /Encoding << /Type /Encoding /Differences [0 /a0] >> /CharProcs << /a0 7 0 R >>
   /Resources << /ProcSet [/PDF /ImageB] >> >>
obj 7
<< >>
stream
$1
endstream"
}
# A black 8 x 8 mask with decode [1 0], as the writer sends glyph bitmaps.
bitmap=$(type3 "1 0 0 0 1 1 d1
1 0 0 1 0 0 cm
BI
/IM true
/W 8
/H 8
/BPC 1
/D[1
0]
/F /AHx
ID ffffffffffffffff> EI")
filled=$(type3 "1 0 d0 0 0 1 1 re f")
helv="obj 6
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
# The glyph covers 10..50 x 10..50 (a Helvetica I is drawn there too); the
# square fill after the text is 60..90 x 60..90.
for base in "DeviceGray|0.5" "DeviceRGB|1 0 0" "DeviceCMYK|0 1 1 0"; do
  space=${base%|*} comps=${base#*|}
  for font in bitmap filled helv; do
    case $font in
      helv) text="BT /F1 56 Tf 20 10 Td (I) Tj ET" ;;
      *) text="BT /F1 1 Tf 40 0 0 40 10 10 Tm <00> Tj ET" ;;
    esac
    page u.pdf "/CS cs $comps /P scn $text 60 60 30 30 re f" \
      "/Pattern << /P 5 0 R >> /ColorSpace << /CS [/Pattern /$space] >> /Font << /F1 6 0 R >>" "" \
      "$pattern
${!font}"
    echo "== $space $font"
    rgb u.ppm u.pdf 2>&1 | msgs; pixels u.ppm 28,75 30,75 72,25 74,25
  done
done
