# Every content stream starts on an empty operand stack: a short re (three
# operands) in a plain form, a group form on a transparency page, a tiling
# pattern and a Type 3 glyph is a stack underflow of that content (reported,
# the rest skipped), not a type error on values the reader keeps below it;
# what a form leaves on the stack does not reach the page's operands.
. "$CASES/lib.sh"
msgs() { grep -v -e 'This file had' -e 'notify the author' -e 'does not conform' -e 'specification\.' -e '^$'; }
short="0 0 10 10 re f 20 20 60 re f"
# form OUT.pdf PAGE-CONTENT FORM-CONTENT [FORM ENTRIES] [RESOURCES]
form() {
  page "$1" "$2" "/XObject << /Fm 5 0 R >> $5" "" "obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] $4 >>
stream
$3
endstream"
}
echo "== a plain form"
form a.pdf "/Fm Do" "$short"; gray a.pgm a.pdf 2>&1 | msgs; ink a.pgm
echo "== a group form on a transparency page"
form b.pdf "/G gs /Fm Do" "$short" "/Group << /S /Transparency >>" "/ExtGState << /G << /ca 0.99 >> >>"
gray b.pgm b.pdf 2>&1 | msgs; ink b.pgm
echo "== a tiling pattern"
page c.pdf "/Pattern cs /P scn 0 0 100 100 re f" "/Pattern << /P 5 0 R >>" "" "obj 5
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 100 100] /XStep 100 /YStep 100 >>
stream
$short
endstream"
gray c.pgm c.pdf 2>&1 | msgs; ink c.pgm
echo "== a Type 3 glyph"
page d.pdf "BT /F1 100 Tf 0 0 Td (a) Tj ET" "/Font << /F1 5 0 R >>" "" "obj 5
<< /Type /Font /Subtype /Type3 /FontBBox [0 0 100 100] /FontMatrix [0.01 0 0 0.01 0 0]
   /FirstChar 97 /LastChar 97 /Widths [100] /Encoding << /Differences [97 /a] >> /CharProcs << /a 6 0 R >> >>
obj 6
<< >>
stream
100 0 d0 $short
endstream"
gray d.pgm d.pdf 2>&1 | msgs; ink d.pgm
echo "== a form leaves three operands: the page's re below them still gets its own four"
form e.pdf "50 50 /Fm Do 40 40 re f" "0 0 10 10 re f 1 2 3"; gray e.pgm e.pdf 2>&1 | msgs; ink e.pgm
