# Tiling patterns whose PaintProc uses transparency, on tiny pages between
# the push and the pop of the compositing device: each page's pixels in
# hex, left to right. The cells are 2 pixels wide unless said otherwise.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
# page DEVICE GEOMETRY PIXELS BYTES-PER-PIXEL PROGRAM
page() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$2" ${EXTRA:-} -sOutputFile=p.out -c "$5" 2>&1
  echo "$(tail -c $(($3 * $4)) p.out | od -An -tx1 | tr -d ' \n')"
}
# pat BBOX XSTEP PAINTPROC: a coloured pattern that uses transparency
pat() {
  echo "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [$1] /XStep $2 /YStep 1 /.pattern_uses_transparency true /PaintProc { pop $3 } >> matrix makepattern"
}
HALF=$(pat "0 0 2 1" 2 "0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 1 1 rectfill")
OVER=$(pat "0 0 2 1" 1 "0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 2 1 rectfill")
GRP=$(pat "0 0 2 1" 2 "0.5 .setopacityalpha << >> 0 0 2 1 .begintransparencygroup 1 .setopacityalpha 1 0 0 setrgbcolor 0 0 1 1 rectfill 0 1 0 setrgbcolor 0 0 1 1 rectfill .endtransparencygroup")
OPAQUE=$(pat "0 0 2 1" 2 "1 0 0 setrgbcolor 0 0 1 1 rectfill")
NONE=$(pat "0 0 2 1" 2 "")
GRAY=$(pat "0 0 2 1" 2 "0.5 .setopacityalpha 1 setgray 0 0 1 1 rectfill")
BLUE="0 0 1 setrgbcolor 0 0 8 1 rectfill"
THREE="newpath 0 0 moveto 1 0 lineto 1 1 lineto 0 1 lineto closepath 3 0 moveto 5 0 lineto 5 1 lineto 3 1 lineto closepath 6 0 moveto 7 0 lineto 7 1 lineto 6 1 lineto closepath clip newpath"
while IFS='|' read -r name dev geo n bpp prog; do
  [ -z "$name" ] && continue
  echo "$name: $(page "$dev" "$geo" "$n" "$bpp" "$prog")"
done <<TABLE
a cell of 0.5 red over blue, blended in every cell|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 0 0 8 1 rectfill $Q
the same through a clip of pixels 1 to 5|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern newpath 1 0 moveto 6 0 lineto 6 1 lineto 1 1 lineto closepath clip 0 0 8 1 rectfill $Q
the same through a clip of three rectangles|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern $THREE 0 0 8 1 rectfill $Q
a path fill and an even-odd fill of pixels 2 to 5 with a hole at 3 to 4|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern newpath 0 0 moveto 2 0 lineto 2 1 lineto 0 1 lineto closepath fill newpath 2 0 moveto 6 0 lineto 6 1 lineto 2 1 lineto closepath 3 0 moveto 5 0 lineto 5 1 lineto 3 1 lineto closepath eofill $Q
copies that overlap blend with each other: two halves of red over white|ppmraw|8x1|8|3|$P $OVER setpattern 0 0 8 1 rectfill $Q
a group of opacity 0.5 inside the cell: green over red gives half green|ppmraw|8x1|8|3|$P $BLUE $GRP setpattern 0 0 8 1 rectfill $Q
an opaque cell filled with Multiply over yellow and blue|ppmraw|8x1|8|3|$P 1 1 0 setrgbcolor 0 0 4 1 rectfill 0 0 1 setrgbcolor 4 0 4 1 rectfill /Multiply .setblendmode $OPAQUE setpattern 0 0 8 1 rectfill $Q
a cell that paints nothing leaves the page|ppmraw|8x1|8|3|$P $BLUE $NONE setpattern 0 0 8 1 rectfill $Q
two fills with one pattern|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 0 0 4 1 rectfill 4 0 4 1 rectfill $Q
under a soft mask half opaque on the left|ppmraw|8x1|8|3|$P $BLUE false << /Subtype /Alpha >> 0 0 8 1 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 4 1 rectfill 1 .setopacityalpha 0 .endtransparencymask $OPAQUE setpattern 0 0 8 1 rectfill $Q
text shown with the pattern (a cached glyph through the mask fill): Helvetica H at 20 points|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern /Helvetica findfont 20 scalefont setfont -2 -10 moveto (H) show $Q
an image mask 1101 1111 painted with the pattern|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 8 1 scale 8 1 true [8 0 0 -1 0 1] <DF> imagemask $Q
the same image mask through a clip of pixels 0 to 5|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 0 0 6 1 rectclip 8 1 scale 8 1 true [8 0 0 -1 0 1] <DF> imagemask $Q
a stroke with the pattern|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 4 setlinewidth 0 0.5 moveto 8 0.5 lineto stroke $Q
a stroke back over itself composites the tile once|ppmraw|8x1|8|3|$P $BLUE $HALF setpattern 4 setlinewidth 0 0.5 moveto 8 0.5 lineto 1 0.5 lineto stroke $Q
gray page: 0.5 white over black|pgmraw|8x1|8|1|$P 0 setgray 0 0 8 1 rectfill $GRAY setpattern 0 0 8 1 rectfill $Q
TABLE
# Banded pages (the tile copies go into the bands as one group of runs)
# against the full page, cmp-identical: overlapping copies of two colours,
# then a Multiply fill through a circle, over two backgrounds; text shown
# with a pattern; an image mask; a stroke.
BIG="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill 1 1 0 setrgbcolor 0 50 200 50 rectfill << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 14 14] /XStep 10 /YStep 10 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 7 7 rectfill 0 1 0 setrgbcolor 7 7 7 7 rectfill } >> matrix makepattern setpattern 20 20 150 60 rectfill /Multiply .setblendmode newpath 100 50 30 0 360 arc fill $Q"
TEXT="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 2 2 rectfill } >> matrix makepattern setpattern /Helvetica findfont 60 scalefont setfont 10 20 moveto (Hi!) show $Q"
MASK="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 2 2 rectfill } >> matrix makepattern setpattern 10 10 translate 180 80 scale 8 4 true [8 0 0 -4 0 4] <F0C3A55A> imagemask $Q"
STROKE="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 2 2 rectfill } >> matrix makepattern setpattern 9 setlinewidth 10 10 moveto 190 90 lineto 150 10 lineto stroke $Q"
for prog in BIG TEXT MASK STROKE; do
  for dev in ppmraw pgmraw pkmraw pbmraw; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g200x100 -sOutputFile=full.out -c "${!prog}" 2>&1
    res=""
    for bh in 0 1 13; do
      "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g200x100 -dMaxBitmap=10000 -dBandHeight=$bh \
        -sOutputFile=band.out -c "${!prog}" 2>&1
      cmp -s full.out band.out && res="$res $bh" || res="$res differs at $bh"
    done
    echo "banded $prog on $dev the same at band heights:$res"
  done
done
rm -f full.out band.out p.out
