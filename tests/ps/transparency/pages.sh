# Transparency on tiny pages through the operators: opacity, blend modes,
# group opacity and soft masks, between the push and the pop of the
# compositing device; each page's pixels in hex, left to right.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
# page DEVICE GEOMETRY PIXELS BYTES-PER-PIXEL PROGRAM
page() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$2" -sOutputFile=p.out -c "$5" 2>&1
  echo "$(tail -c $(($3 * $4)) p.out | od -An -tx1 | tr -d ' \n')"
}
MASK="false << /Subtype /Alpha >> 0 0 4 1 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 2 1 rectfill 1 .setopacityalpha 0 .endtransparencymask"
LUM="1 setgray 0 0 4 1 rectfill 0.5 setgray 0 0 2 1 rectfill 0 setgray 3 0 1 1 rectfill 0 .endtransparencymask"
INVERT="<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> .buildfunction"
GROUP="<< >> 0 0 4 1 .begintransparencygroup 1 0 0 setrgbcolor 0 0 4 1 rectfill .endtransparencygroup"
while IFS='|' read -r name dev geo n bpp prog; do
  [ -z "$name" ] && continue
  echo "$name: $(page "$dev" "$geo" "$n" "$bpp" "$prog")"
done <<TABLE
opacity 0.5 blue over red|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 2 1 rectfill 0.5 .setopacityalpha 0 0 1 setrgbcolor 1 0 2 1 rectfill $Q
Screen blue over red|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 2 1 rectfill /Screen .setblendmode 0 0 1 setrgbcolor 1 0 2 1 rectfill $Q
Multiply blue over red|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 2 1 rectfill /Multiply .setblendmode 0 0 1 setrgbcolor 1 0 2 1 rectfill $Q
Compatible is Normal|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 2 1 rectfill /Compatible .setblendmode 0 0 1 setrgbcolor 1 0 2 1 rectfill $Q
group of opacity 0.5|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 4 1 rectfill 0.5 .setopacityalpha << >> 0 0 4 1 .begintransparencygroup 1 .setopacityalpha 0 0 1 setrgbcolor 0 0 2 1 rectfill 1 0 2 1 rectfill .endtransparencygroup $Q
isolated group of opacity 0.5|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 4 1 rectfill 0.5 .setopacityalpha << /Isolated true >> 0 0 4 1 .begintransparencygroup 1 .setopacityalpha 0 0 1 setrgbcolor 0 0 2 1 rectfill 1 0 2 1 rectfill .endtransparencygroup $Q
group of opacity 0.5 with a Multiply inside|ppmraw|4x1|4|3|$P 1 1 0 setrgbcolor 0 0 4 1 rectfill 0.5 .setopacityalpha << >> 0 0 4 1 .begintransparencygroup 1 .setopacityalpha /Multiply .setblendmode 0 1 1 setrgbcolor 0 0 2 1 rectfill .endtransparencygroup $Q
alpha soft mask half opaque on the left|ppmraw|4x1|4|3|$P $MASK $GROUP $Q
luminosity soft mask of gray 0.5, 1, 1, 0|ppmraw|4x1|4|3|$P false << /Subtype /Luminosity >> 0 0 4 1 .begintransparencymaskgroup $LUM $GROUP $Q
the same mask through an inverting transfer function|ppmraw|4x1|4|3|$P false << /Subtype /Luminosity /TransferFunction $INVERT >> 0 0 4 1 .begintransparencymaskgroup $LUM $GROUP $Q
soft mask with an empty box|ppmraw|4x1|4|3|$P false << /Subtype /Alpha >> 0 0 0 0 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 2 1 rectfill 1 .setopacityalpha 0 .endtransparencymask $GROUP $Q
a mask set after .pushextendedgstate ends at .popextendedgstate|ppmraw|4x1|4|3|$P .pushextendedgstate $MASK .popextendedgstate $GROUP $Q
gray target: opacity 0.5 black over white|pgmraw|4x1|4|1|$P 0 setgray 0.5 .setopacityalpha 0 0 2 1 rectfill $Q
gray target: Multiply of two grays|pgmraw|4x1|4|1|$P 0.5 setgray 0 0 3 1 rectfill /Multiply .setblendmode 0.5 setgray 1 0 3 1 rectfill $Q
a path fill and a stroke at opacity 0.5|ppmraw|4x1|4|3|$P 0.5 .setopacityalpha 0 0 1 setrgbcolor newpath 0 0 moveto 2 0 lineto 2 1 lineto 0 1 lineto closepath fill 1 0 0 setrgbcolor 1 setlinewidth 3 0 moveto 3 1 lineto stroke $Q
a page shown before the pop keeps what was painted|ppmraw|4x1|4|3|$P 0.5 .setopacityalpha 0 0 1 setrgbcolor 0 0 2 1 rectfill showpage .poppdf14devicefilter
nothing painted leaves the page white|ppmraw|2x1|2|3|$P $Q
TABLE
