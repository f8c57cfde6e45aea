# A form or transparency group that draws itself, directly or through
# another group, or through the page's resources when it has none of its
# own, and a soft mask whose group paints through the same mask: the inner
# drawing is left out with a warning and the rest of the page is drawn. A form drawn twice side by side, or again after an error in its
# content, is drawn each time.
. "$CASES/lib.sh"
msgs() { grep -v -e 'This file had' -e 'notify the author' -e 'does not conform' -e 'specification\.' -e '^$'; }
group="/Group << /S /Transparency >>"
tr="/ExtGState << /G << /ca 0.99 >> >>"
# forms OUT.pdf PAGE-CONTENT PAGE-RESOURCES A-ENTRIES A-CONTENT [B-ENTRIES B-CONTENT]:
# form A is object 5, form B object 6.
forms() {
  page "$1" "$2" "/XObject << /A 5 0 R /B 6 0 R >> $3" "" "obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] $4 >>
stream
$5
endstream
obj 6
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] $6 >>
stream
${7:-0 0 1 1 re f}
endstream"
}
selfres="/Resources << /XObject << /A 5 0 R >> >>"
echo "== a plain form that draws itself, then the page goes on"
forms a.pdf "/A Do 50 50 10 10 re f" "" "$selfres" "0 0 10 10 re f /A Do 20 20 10 10 re f"
gray a.pgm a.pdf 2>&1 | msgs; ink a.pgm
echo "== a group form that draws itself on a transparency page"
forms b.pdf "/G gs /A Do 50 50 10 10 re f" "$tr" "$group $selfres" "0 0 10 10 re f /A Do 20 20 10 10 re f"
gray b.pgm b.pdf 2>&1 | msgs; ink b.pgm
echo "== group A draws group B, which draws A"
forms c.pdf "/G gs /A Do" "$tr" "$group /Resources << /XObject << /B 6 0 R >> >>" "0 0 10 10 re f /B Do" \
  "$group /Resources << /XObject << /A 5 0 R >> >>" "20 20 10 10 re f /A Do 40 40 10 10 re f"
gray c.pgm c.pdf 2>&1 | msgs; ink c.pgm
echo "== a group without resources finds itself among the page's"
forms d.pdf "/G gs /A Do" "$tr" "$group" "0 0 10 10 re f /A Do 20 20 10 10 re f"
gray d.pgm d.pdf 2>&1 | msgs; ink d.pgm
echo "== a soft mask whose group fills through the same mask: that fill goes without it"
page f.pdf "/M gs 0 0 50 50 re f" "/ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >>" "" "obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] $group /Resources << /ExtGState << /M 6 0 R >> >> >>
stream
/M gs 1 g 0 0 10 10 re f
endstream
obj 6
<< /SMask << /S /Luminosity /G 5 0 R >> >>"
gray f.pgm f.pdf 2>&1 | msgs; ink f.pgm
echo "== form B drawn twice, then again after an error ended the first content stream"
mk e.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [4 0 R 7 0 R]
   /Resources << /XObject << /A 5 0 R /B 6 0 R >> >> >>
obj 4
<< >>
stream
q 1 0 0 1 0 0 cm /B Do Q q 1 0 0 1 20 0 cm /B Do Q /A Do
endstream
obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /B 6 0 R >> >> >>
stream
/B Do 1 2 3 re f
endstream
obj 6
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>
stream
0 90 10 10 re f
endstream
obj 7
<< >>
stream
q 1 0 0 1 40 0 cm /B Do Q
endstream
DESC
gray e.pgm e.pdf 2>&1 | msgs; pixels e.pgm 5,5 25,5 45,5 65,5
