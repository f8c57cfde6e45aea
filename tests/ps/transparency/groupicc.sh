# Groups in the colours of their colour space's ICC profile: the group
# blends in the profile's colours (CMYK or gray on an RGB page), its colours
# are mapped through that profile, and its end converts it to the page's
# profile. Each page's pixels in hex, left to right; then the same pages
# banded, whose bands find the group's profile in the page's ICC table.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
page() {  # DEVICE GEOMETRY BYTES PROGRAM [OPTIONS]
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$2" $5 -sOutputFile=p.out -c "$4" 2>&1
  echo "$(tail -c "$3" p.out | od -An -tx1 | tr -d ' \n')"
}
CMYKG="/DeviceCMYK setcolorspace << /CS 1 >> 0 0 2 1 .begintransparencygroup"
GRAYG="/sGrayICC /ColorSpace findresource setcolorspace << /CS 1 >> 0 0 2 1 .begintransparencygroup"
DIFF="0.3 0.2 0.1 0.4 setcmykcolor 0 0 2 1 rectfill /Difference .setblendmode 0 0 0 1 setcmykcolor 1 0 1 1 rectfill"
LAB="[/ICCBased << /N 3 /DataSource (%rom%iccprofiles/lab.icc) (r) file >>] setcolorspace"
MUL="1 0 0 setrgbcolor 0 0 2 1 rectfill /Multiply .setblendmode 0 0 1 setrgbcolor 1 0 1 1 rectfill"
while IFS='|' read -r name dev geo n prog; do
  [ -z "$name" ] && continue
  echo "$name: $(page "$dev" "$geo" "$n" "$prog")"
done <<TABLE
CMYK 0.3 0.2 0.1 0.4 painted on an RGB page (the page's conversion)|ppmraw|1x1|3|0.3 0.2 0.1 0.4 setcmykcolor 0 0 1 1 rectfill showpage
the same in a CMYK group, then its Difference with full black|ppmraw|2x1|6|$P $CMYKG $DIFF .endtransparencygroup $Q
without the group the Difference blends in RGB and black leaves it|ppmraw|2x1|6|$P $DIFF $Q
the CMYK Difference's result 0.7 0.8 0.9 0.4 painted on the page|ppmraw|1x1|3|0.7 0.8 0.9 0.4 setcmykcolor 0 0 1 1 rectfill showpage
red and blue painted on a gray page|pgmraw|2x1|2|1 0 0 setrgbcolor 0 0 1 1 rectfill 0 0 1 setrgbcolor 1 0 1 1 rectfill showpage
red, then blue multiplied over it in an ICC gray group: the grays multiply|ppmraw|2x1|6|$P $GRAYG $MUL .endtransparencygroup $Q
the same on the RGB page: red times blue is black|ppmraw|2x1|6|$P $MUL $Q
a CMYK group's red over a gray page|pgmraw|1x1|1|$P $CMYKG 0 1 1 0 setcmykcolor 0 0 1 1 rectfill .endtransparencygroup $Q
Lab 50 20 -10 painted on an RGB page|ppmraw|1x1|3|$LAB 50 20 -10 setcolor 0 0 1 1 rectfill showpage
a group in that Lab space blends in the page's RGB and gives the same|ppmraw|1x1|3|$P $LAB << /CS 1 >> 0 0 1 1 .begintransparencygroup 50 20 -10 setcolor 0 0 1 1 rectfill .endtransparencygroup $Q
TABLE
# The groups on a page of many bands: each band blends them and converts
# them as the full page does.
PROG="$P 0 0.4 0.8 setrgbcolor 0 0 120 100 rectfill
  0.7 .setopacityalpha /DeviceCMYK setcolorspace << /CS 1 >> 5 5 60 70 .begintransparencygroup
  1 .setopacityalpha 0.3 0.2 0.1 0.4 setcmykcolor 5 5 40 60 rectfill
  /Difference .setblendmode 0 0 0 1 setcmykcolor 20 30 45 45 rectfill .endtransparencygroup
  /Normal .setblendmode /sGrayICC /ColorSpace findresource setcolorspace
  << /CS 1 >> 30 10 85 75 .begintransparencygroup
  /Multiply .setblendmode 1 0 0 setrgbcolor 30 10 50 40 rectfill
  0 0 1 setrgbcolor 50 25 35 50 rectfill .endtransparencygroup $Q"
for dev in ppmraw pgmraw; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -sOutputFile=full.out -c "$PROG" 2>&1
  for opts in "-dBandHeight=0" "-dBandHeight=1" "-dBandHeight=37" "-dBandHeight=64" \
      "-dBandHeight=7 -dNumRenderingThreads=3"; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -dMaxBitmap=10000 $opts \
        -sOutputFile=band.out -c "$PROG" 2>&1
    cmp -s full.out band.out && echo "$dev $opts: banded equals full" ||
      echo "$dev $opts: banded differs"
  done
done
rm -f p.out full.out band.out
# Over a Lab output profile (tiff24nc writing CIELab) the page blends in
# RGB through the default RGB profile and is converted to Lab when put onto
# the page: opacity 0.5 blue over red gives the Lab of the RGB result
# 7f0080, the bytes an opaque image of the RGB results gives (before, the
# page blended the Lab values: 6acb6b); banded and threaded the same (the
# bands find the profile in the page's ICC table).
lab_row() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiff24nc -sOutputICCProfile=lab.icc -r72 -g4x1 \
  "$@" -sOutputFile=lab.tif -c "$LABPAGE" 2>&1; tiffinfo -d lab.tif 2>/dev/null | grep -A1 '^Strip 0' | tail -1 | tr -d ' '; }
LABPAGE="4 1 scale /DeviceRGB setcolorspace << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8
  /ImageMatrix [4 0 0 -1 0 1] /DataSource <FF00007F00807F7FFFFFFFFF> >> image showpage"
echo "the RGB results as an opaque image: $(lab_row)"
LABPAGE="$P 1 0 0 setrgbcolor 0 0 2 1 rectfill 0.5 .setopacityalpha 0 0 1 setrgbcolor 1 0 2 1 rectfill $Q"
echo "blended: $(lab_row)"
for opts in "-dBandHeight=1" "-dBandHeight=1 -dNumRenderingThreads=2"; do
  echo "banded ($opts): $(lab_row -dMaxBitmap=10 $opts)"
done
rm -f lab.tif
