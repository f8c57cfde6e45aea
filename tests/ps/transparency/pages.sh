# Transparency on tiny pages through the operators: opacity, blend modes,
# group opacity and soft masks, between the push and the pop of the
# compositing device; each page's pixels in hex, left to right.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
# page DEVICE GEOMETRY PIXELS BYTES-PER-PIXEL PROGRAM
page() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$2" ${EXTRA:-} -sOutputFile=p.out -c "$5" 2>&1
  echo "$(tail -c $(($3 * $4)) p.out | od -An -tx1 | tr -d ' \n')"
}
MASK="false << /Subtype /Alpha >> 0 0 4 1 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 2 1 rectfill 1 .setopacityalpha 0 .endtransparencymask"
LUM="1 setgray 0 0 4 1 rectfill 0.5 setgray 0 0 2 1 rectfill 0 setgray 3 0 1 1 rectfill 0 .endtransparencymask"
INVERT="<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> .buildfunction"
GROUP="<< >> 0 0 4 1 .begintransparencygroup 1 0 0 setrgbcolor 0 0 4 1 rectfill .endtransparencygroup"
IMG="<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /DataSource <FF00000000FF> >>"
OPM="<< /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /InterleaveType 3 /DataSource <FF00> >>"
I103="/DeviceRGB setcolorspace 2 1 scale << /ImageType 103 /DataDict $IMG /OpacityMaskDict $OPM >> image"
I103I="/DeviceRGB setcolorspace 2 1 scale << /ImageType 103 /DataDict << /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /DataSource <FFFF0000000000FF> >> /OpacityMaskDict << /Width 2 /Height 1 /BitsPerComponent 8 /ImageMatrix [2 0 0 -1 0 1] /InterleaveType 1 >> >> image"
SMASK="2 1 scale 1 2 3 4 5 .begintransparencymaskimage /DeviceGray setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -1 0 1] /DataSource <FF40> >> image 0 .endtransparencymask 5 { pop } repeat"
SMIMG="<< /Isolated true /.image_with_SMask true >> 0 0 1 1 .begintransparencygroup /DeviceRGB setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [2 0 0 -1 0 1] /DataSource <FF0000FF0000> >> image .endtransparencygroup"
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
a luminosity mask drawn in red and blue blends through the soft-mask gray profile: red 130, blue 69|ppmraw|4x1|4|3|$P false << /Subtype /Luminosity >> 0 0 4 1 .begintransparencymaskgroup 1 0 0 setrgbcolor 0 0 2 1 rectfill 0 0 1 setrgbcolor 2 0 2 1 rectfill 0 .endtransparencymask << >> 0 0 4 1 .begintransparencygroup 0 setgray 0 0 4 1 rectfill .endtransparencygroup $Q
soft mask with an empty box|ppmraw|4x1|4|3|$P false << /Subtype /Alpha >> 0 0 0 0 .begintransparencymaskgroup 0.5 .setopacityalpha 0 setgray 0 0 2 1 rectfill 1 .setopacityalpha 0 .endtransparencymask $GROUP $Q
a mask set after .pushextendedgstate ends at .popextendedgstate|ppmraw|4x1|4|3|$P .pushextendedgstate $MASK .popextendedgstate $GROUP $Q
gray target: opacity 0.5 black over white|pgmraw|4x1|4|1|$P 0 setgray 0.5 .setopacityalpha 0 0 2 1 rectfill $Q
gray target: Multiply of two grays|pgmraw|4x1|4|1|$P 0.5 setgray 0 0 3 1 rectfill /Multiply .setblendmode 0.5 setgray 1 0 3 1 rectfill $Q
a path fill and a stroke at opacity 0.5|ppmraw|4x1|4|3|$P 0.5 .setopacityalpha 0 0 1 setrgbcolor newpath 0 0 moveto 2 0 lineto 2 1 lineto 0 1 lineto closepath fill 1 0 0 setrgbcolor 1 setlinewidth 3 0 moveto 3 1 lineto stroke $Q
a page shown before the pop keeps what was painted|ppmraw|4x1|4|3|$P 0.5 .setopacityalpha 0 0 1 setrgbcolor 0 0 2 1 rectfill showpage .poppdf14devicefilter
nothing painted leaves the page white|ppmraw|2x1|2|3|$P $Q
ImageType 103 with an opacity mask paints its colours unmasked|ppmraw|2x1|2|3|$I103 showpage
the same in front of the compositing device|ppmraw|2x1|2|3|$P $I103 $Q
ImageType 103 with a mask sample ahead of each pixel|ppmraw|2x1|2|3|$P $I103I $Q
red image under a gray image mask 1, 0.25 over blue|ppmraw|2x1|2|3|$P 0 0 1 setrgbcolor 0 0 2 1 rectfill gsave $SMASK $SMIMG grestore $Q
a 2 x 2 image whose mask has one row paints both of its rows|ppmraw|2x2|4|3|2 2 scale /DeviceRGB setcolorspace << /ImageType 103 /DataDict << /Width 2 /Height 2 /BitsPerComponent 8 /ImageMatrix [2 0 0 -2 0 2] /DataSource <FF0000FF00000000FF0000FF> >> /OpacityMaskDict << /Width 1 /Height 1 /BitsPerComponent 8 /ImageMatrix [1 0 0 -1 0 1] /InterleaveType 3 /DataSource <FF> >> >> image showpage
gray group on an RGB page: blue and red become gray, green after it stays green|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor /DeviceGray setcolorspace << /CS 1 >> 0 0 4 1 .begintransparencygroup 0 0 1 setrgbcolor 0 0 1 1 rectfill 1 0 0 setrgbcolor 1 0 1 1 rectfill .endtransparencygroup 0 1 0 setrgbcolor 3 0 1 1 rectfill $Q
CMYK group over red: half cyan, then magenta multiplied over it|ppmraw|4x1|4|3|$P 1 0 0 setrgbcolor 0 0 4 1 rectfill /DeviceCMYK setcolorspace << /CS 1 >> 0 0 4 1 .begintransparencygroup 0.5 .setopacityalpha 1 0 0 0 setcmykcolor 0 0 2 1 rectfill 1 .setopacityalpha /Multiply .setblendmode 0 1 0 0 setcmykcolor 1 0 2 1 rectfill .endtransparencygroup $Q
a gray set in a gray group is mapped again after it|ppmraw|4x1|4|3|$P /DeviceGray setcolorspace << /CS 1 >> 0 0 4 1 .begintransparencygroup 0.3 setgray 0 0 2 1 rectfill .endtransparencygroup 2 0 2 1 rectfill $Q
nested gray groups, then blue on the RGB page|ppmraw|4x1|4|3|$P /DeviceGray setcolorspace << /CS 1 >> 0 0 4 1 .begintransparencygroup << /CS 1 >> 0 0 4 1 .begintransparencygroup 0.3 setgray 0 0 1 1 rectfill .endtransparencygroup 0.6 setgray 1 0 1 1 rectfill .endtransparencygroup 0 0 1 setrgbcolor 3 0 1 1 rectfill $Q
gray knockout group of two half blacks over blue|ppmraw|4x1|4|3|$P 0 0 1 setrgbcolor 0 0 4 1 rectfill /DeviceGray setcolorspace << /CS 1 /Knockout true >> 0 0 4 1 .begintransparencygroup 0.5 .setopacityalpha 0 setgray 0 0 2 1 rectfill 1 0 2 1 rectfill .endtransparencygroup $Q
a group in two-colorant DeviceN blends isolated in the page's colours|ppmraw|4x1|4|3|$P [/DeviceN [/a /b] /DeviceRGB { pop 0 0 }] setcolorspace << /CS 1 >> 0 0 4 1 .begintransparencygroup 0 0 1 setrgbcolor 0 0 2 1 rectfill .endtransparencygroup $Q
TABLE
# A page too big for the buffer space is banded: the composited page goes
# onto the command list at the pop, and at a page shown before it.
EXTRA=-dBufferSpace=10000
echo "banded page, opacity 0.5 blue over red: $(page ppmraw 100x100 4 3 "$P 1 0 0 setrgbcolor 96 0 2 1 rectfill 0.5 .setopacityalpha 0 0 1 setrgbcolor 97 0 2 1 rectfill $Q")"
echo "banded page shown before the pop: $(page ppmraw 100x100 4 3 "$P 0.5 .setopacityalpha 0 0 1 setrgbcolor 96 0 2 1 rectfill showpage .poppdf14devicefilter")"
