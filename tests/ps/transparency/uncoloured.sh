# Uncoloured (PaintType 2) tiling patterns whose PaintProc uses
# transparency, on tiny pages between the push and the pop of the
# compositing device: the cell's shape and alpha are painted in the colour
# given with setcolor. Each page's pixels in hex, left to right, and
# whether a coloured pattern whose cell paints the same shapes in that
# colour gives the same bytes. The cells are 2 pixels wide unless said
# otherwise.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
# run DEVICE GEOMETRY OUTPUT PROGRAM [OPTIONS]
run() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$2" $5 -sOutputFile="$3" -c "$4" 2>&1
}
# pat PAINTTYPE BBOX XSTEP PAINTPROC: a pattern that uses transparency
pat() {
  echo "<< /PatternType 1 /PaintType $1 /TilingType 1 /BBox [$2] /XStep $3 /YStep 1 /.pattern_uses_transparency true /PaintProc { pop $4 } >> matrix makepattern"
}
RGB='[/Pattern /DeviceRGB] setcolorspace'
BLUE="0 0 1 setrgbcolor 0 0 8 1 rectfill"
THREE="newpath 0 0 moveto 1 0 lineto 1 1 lineto 0 1 lineto closepath 3 0 moveto 5 0 lineto 5 1 lineto 3 1 lineto closepath 6 0 moveto 7 0 lineto 7 1 lineto 6 1 lineto closepath clip newpath"
HALF="0.5 .setopacityalpha 0 0 1 1 rectfill"
U_HALF=$(pat 2 "0 0 2 1" 2 "$HALF")
C_RED=$(pat 1 "0 0 2 1" 2 "1 0 0 setrgbcolor $HALF")
C_GREEN=$(pat 1 "0 0 2 1" 2 "0 1 0 setrgbcolor $HALF")
TWO="0.5 .setopacityalpha 0 0 1 1 rectfill 1 .setopacityalpha 1 0 1 1 rectfill"
OVER="0.5 .setopacityalpha 0 0 2 1 rectfill"
GROUP="0.5 .setopacityalpha << >> 0 0 2 1 .begintransparencygroup 1 .setopacityalpha 0 0 1 1 rectfill 0 0 1 1 rectfill .endtransparencygroup"
SMASK="false << /Subtype /Alpha >> 0 0 8 1 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 4 1 rectfill 1 .setopacityalpha 0 .endtransparencymask"
TEXT="/Helvetica findfont 20 scalefont setfont -2 -10 moveto (H) show"
IMASK="8 1 scale 8 1 true [8 0 0 -1 0 1] <DF> imagemask"
STROKE="4 setlinewidth 0 0.5 moveto 8 0.5 lineto 1 0.5 lineto stroke"
while IFS='|' read -r name dev geo n bpp opts uprog cprog; do
  [ -z "$name" ] && continue
  run "$dev" "$geo" u.out "$uprog" "$opts"
  run "$dev" "$geo" c.out "$cprog" "$opts"
  px=$(tail -c $((n * bpp)) u.out | od -An -v -tx1 | tr -d ' \n')
  cmp -s u.out c.out && same="the same as coloured" || same="differs from coloured"
  echo "$name: $px ($same)"
done <<TABLE
a cell of 0.5 over blue in red|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $U_HALF setcolor 0 0 8 1 rectfill $Q|$P $BLUE $C_RED setpattern 0 0 8 1 rectfill $Q
one pattern in red on the left and green on the right|ppmraw|8x1|8|3||$P $BLUE /U $U_HALF def $RGB 1 0 0 U setcolor 0 0 4 1 rectfill 0 1 0 U setcolor 4 0 4 1 rectfill $Q|$P $BLUE $C_RED setpattern 0 0 4 1 rectfill $C_GREEN setpattern 4 0 4 1 rectfill $Q
a cell of two alphas: 0.5 then opaque|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $(pat 2 "0 0 2 1" 2 "$TWO") setcolor 0 0 8 1 rectfill $Q|$P $BLUE $(pat 1 "0 0 2 1" 2 "1 0 0 setrgbcolor $TWO") setpattern 0 0 8 1 rectfill $Q
through a clip of three rectangles|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $U_HALF setcolor $THREE 0 0 8 1 rectfill $Q|$P $BLUE $C_RED setpattern $THREE 0 0 8 1 rectfill $Q
copies that overlap blend with each other over white|ppmraw|8x1|8|3||$P $RGB 1 0 0 $(pat 2 "0 0 2 1" 1 "$OVER") setcolor 0 0 8 1 rectfill $Q|$P $(pat 1 "0 0 2 1" 1 "1 0 0 setrgbcolor $OVER") setpattern 0 0 8 1 rectfill $Q
a group of opacity 0.5 in the cell painting twice|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $(pat 2 "0 0 2 1" 2 "$GROUP") setcolor 0 0 8 1 rectfill $Q|$P $BLUE $(pat 1 "0 0 2 1" 2 "1 0 0 setrgbcolor $GROUP") setpattern 0 0 8 1 rectfill $Q
an opaque cell filled with Multiply over yellow and blue|ppmraw|8x1|8|3||$P 1 1 0 setrgbcolor 0 0 4 1 rectfill 0 0 1 setrgbcolor 4 0 4 1 rectfill /Multiply .setblendmode $RGB 1 0 0 $(pat 2 "0 0 2 1" 2 "0 0 1 1 rectfill") setcolor 0 0 8 1 rectfill $Q|$P 1 1 0 setrgbcolor 0 0 4 1 rectfill 0 0 1 setrgbcolor 4 0 4 1 rectfill /Multiply .setblendmode $(pat 1 "0 0 2 1" 2 "1 0 0 setrgbcolor 0 0 1 1 rectfill") setpattern 0 0 8 1 rectfill $Q
a cell that paints nothing leaves the page|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $(pat 2 "0 0 2 1" 2 "") setcolor 0 0 8 1 rectfill $Q|$P $BLUE $Q
under a soft mask half opaque on the left|ppmraw|8x1|8|3||$P $BLUE $SMASK $RGB 1 0 0 $(pat 2 "0 0 2 1" 2 "0 0 1 1 rectfill") setcolor 0 0 8 1 rectfill $Q|$P $BLUE $SMASK $(pat 1 "0 0 2 1" 2 "1 0 0 setrgbcolor 0 0 1 1 rectfill") setpattern 0 0 8 1 rectfill $Q
text (a cached glyph through the mask fill): Helvetica H at 20 points|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $U_HALF setcolor $TEXT $Q|$P $BLUE $C_RED setpattern $TEXT $Q
an image mask 1101 1111|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $U_HALF setcolor $IMASK $Q|$P $BLUE $C_RED setpattern $IMASK $Q
a stroke back over itself composites the cell once|ppmraw|8x1|8|3||$P $BLUE $RGB 1 0 0 $U_HALF setcolor $STROKE $Q|$P $BLUE $C_RED setpattern $STROKE $Q
gray page: white over black|pgmraw|8x1|8|1||$P 0 setgray 0 0 8 1 rectfill [/Pattern /DeviceGray] setcolorspace 1 $U_HALF setcolor 0 0 8 1 rectfill $Q|$P 0 setgray 0 0 8 1 rectfill $(pat 1 "0 0 2 1" 2 "1 setgray $HALF") setpattern 0 0 8 1 rectfill $Q
gray page: red over blue|pgmraw|8x1|8|1||$P $BLUE $RGB 1 0 0 $U_HALF setcolor 0 0 8 1 rectfill $Q|$P $BLUE $C_RED setpattern 0 0 8 1 rectfill $Q
CMYK page (ink): red over cyan|bitcmyk|8x1|8|4|-dGrayValues=256|$P 1 0 0 0 setcmykcolor 0 0 8 1 rectfill [/Pattern /DeviceCMYK] setcolorspace 0 1 1 0 $U_HALF setcolor 0 0 8 1 rectfill $Q|$P 1 0 0 0 setcmykcolor 0 0 8 1 rectfill $(pat 1 "0 0 2 1" 2 "0 1 1 0 setcmykcolor $HALF") setpattern 0 0 8 1 rectfill $Q
TABLE
# Without the compositing device (no push) a tile made through it has no
# opaque bits: coloured and uncoloured transparent tiles paint nothing, and
# the page comes out without an error.
for prog in "$BLUE $C_RED setpattern 0 0 8 1 rectfill showpage" \
            "$BLUE $RGB 1 0 0 $U_HALF setcolor 0 0 8 1 rectfill showpage"; do
  run ppmraw 8x1 u.out "$prog"
  echo "no compositing device: $(tail -c 24 u.out | od -An -v -tx1 | tr -d ' \n')"
done
# Banded pages against the full page, cmp-identical: overlapping copies in
# two colours of one pattern, then a Multiply fill through a circle; text;
# an image mask; a stroke.
CELL="0.5 .setopacityalpha 0 0 7 7 rectfill 1 .setopacityalpha 7 7 7 7 rectfill"
BG="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill 1 1 0 setrgbcolor 0 50 200 50 rectfill $RGB"
BIG="$BG /U << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 14 14] /XStep 10 /YStep 10 /.pattern_uses_transparency true /PaintProc { pop $CELL } >> matrix makepattern def 1 0 0 U setcolor 20 20 150 60 rectfill 0 1 0 U setcolor /Multiply .setblendmode newpath 100 50 30 0 360 arc fill $Q"
SMALL="<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 0 0 2 2 rectfill } >> matrix makepattern"
TEXT="$BG 1 0 0 $SMALL setcolor /Helvetica findfont 60 scalefont setfont 10 20 moveto (Hi!) show $Q"
MASK="$BG 1 0 0 $SMALL setcolor 10 10 translate 180 80 scale 8 4 true [8 0 0 -4 0 4] <F0C3A55A> imagemask $Q"
STROKE="$BG 1 0 0 $SMALL setcolor 9 setlinewidth 10 10 moveto 190 90 lineto 150 10 lineto stroke $Q"
for prog in BIG TEXT MASK STROKE; do
  for dev in ppmraw pgmraw pkmraw pbmraw; do
    run $dev 200x100 full.out "${!prog}"
    res=""
    for bh in 0 1 13; do
      run $dev 200x100 band.out "${!prog}" "-dMaxBitmap=10000 -dBandHeight=$bh"
      cmp -s full.out band.out && res="$res $bh" || res="$res differs at $bh"
    done
    echo "banded $prog on $dev the same at band heights:$res"
  done
done
# The full ppmraw pages are not blank where the pattern paints: the number
# of distinct colours each has.
for prog in BIG TEXT MASK STROKE; do
  run ppmraw 200x100 full.out "${!prog}"
  echo "$prog colours: $(/usr/bin/python3 -c "
import sys; d = open('full.out', 'rb').read()[-200 * 100 * 3:]
print(len({d[i:i + 3] for i in range(0, len(d), 3)}))")"
done
# -dTextAlphaBits=4: glyphs shown in a pattern colour are not oversampled,
# so the transparent tile fills 1-bit masks, the same bytes as without the
# option, full and banded (alpha masks with a tile are tested in the
# compositing device's unit tests).
CTEXT="$P 0 0 1 setrgbcolor 0 0 200 100 rectfill << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4 /.pattern_uses_transparency true /PaintProc { pop 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 2 2 rectfill } >> matrix makepattern setpattern /Helvetica findfont 60 scalefont setfont 10 20 moveto (Hi!) show $Q"
for prog in TEXT CTEXT; do
  run ppmraw 200x100 full.out "${!prog}"
  run ppmraw 200x100 alpha.out "${!prog}" -dTextAlphaBits=4
  run ppmraw 200x100 band.out "${!prog}" "-dTextAlphaBits=4 -dMaxBitmap=10000 -dBandHeight=13"
  cmp -s full.out alpha.out && a="the same" || a="differs"
  cmp -s full.out band.out && b="the same" || b="differs"
  echo "$prog at -dTextAlphaBits=4: $a; banded: $b"
done
rm -f u.out c.out full.out band.out alpha.out
