# A separation device whose page's spot count is unknown (a PostScript
# page) composites CMYK and the spots it knows, not every component a
# device can have: a letter page at 300 dpi on tiffsep with transparency
# takes under twice the peak memory of the same page without; so does an
# ordinary CMYK PDF document. The Orange of SeparationColorNames still gets
# its plate under transparency.
. "$CASES/../pdfpage/lib.sh"
rss() { /usr/bin/time -f '%M' -o rss.txt "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -r300 \
  -sOutputFile=o.tif "$@" >/dev/null 2>&1; tail -1 rss.txt; }
ratio() { python3 -c "import sys; a, b = int(sys.argv[1]), int(sys.argv[2]); print('under 2x: ' + ('yes' if a < 2 * b else 'no (%.2f)' % (a / b)))" "$1" "$2"; }
SIZE="<< /PageSize [612 792] >> setpagedevice"
FILL="0 1 0 0 setcmykcolor 100 100 200 200 rectfill"
echo "== PostScript page, transparency against none"
t=$(rss -c "$SIZE 0 .pushpdf14devicefilter 0.5 .setopacityalpha $FILL .poppdf14devicefilter showpage" 2>/dev/null)
n=$(rss -c "$SIZE $FILL showpage" 2>/dev/null)
ratio "$t" "$n"
echo "== CMYK PDF document, a fill at opacity 0.5 against opaque"
for ca in 0.5 1; do
  mk d$ca.pdf <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /ExtGState << /G << /ca $ca >> >> >> >>
obj 4
<< >>
stream
/G gs 0 1 0 0 k 100 100 200 200 re f
endstream
DESC
done
ratio "$(rss d0.5.pdf 2>/dev/null)" "$(rss d1.pdf 2>/dev/null)"
echo "== Orange of SeparationColorNames at opacity 0.5 (0 is full ink)"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -r72 -g4x1 -sOutputFile=s.tif -c \
  "<< /SeparationColorNames [/Orange] >> setpagedevice 0 .pushpdf14devicefilter 0.5 .setopacityalpha
   [/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace 1 setcolor
   0 0 2 1 rectfill .poppdf14devicefilter showpage" >/dev/null
echo "exit $?"
for f in s.Cyan s.Magenta s.Yellow s.Black s.s0; do
  echo "$f:$(tiffinfo -d $f.tif 2>/dev/null | grep -A1 '^Strip 0' | tail -1)"
done
