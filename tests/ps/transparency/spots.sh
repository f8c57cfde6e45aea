# Transparency on a separation device: the page blends in CMYK and its spot
# colours, and each separation gets its own plane (tiffsep, read back with
# tiffinfo; 0 is full ink).
strip() { tiffinfo -d "$1" 2>/dev/null | grep -A1 '^Strip 0' | tail -1; }
ORANGE="[/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace"
run() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -r72 -g4x1 -sOutputFile=o.tif -c \
    "<< /SeparationColorNames [/Orange] >> setpagedevice $1" >/dev/null 2>&1
  echo "rc $?"
  for f in o.Cyan o.Magenta o.Yellow o.Black o.s0; do echo "$f:$(strip $f.tif)"; done
}
echo "== Orange on 0-2, Orange at opacity 0.5 on 1-3, cyan at opacity 0.5 on 3"
run "0 .pushpdf14devicefilter $ORANGE 1 setcolor 0 0 2 1 rectfill 0.5 .setopacityalpha 1 setcolor 1 0 2 1 rectfill /DeviceCMYK setcolorspace 1 0 0 0 setcolor 3 0 1 1 rectfill .poppdf14devicefilter showpage"
echo "== Multiply of half Orange over half Orange and over magenta"
run "0 .pushpdf14devicefilter $ORANGE 0.5 setcolor 0 0 2 1 rectfill 0 1 0 0 setcmykcolor 2 0 2 1 rectfill /Multiply .setblendmode $ORANGE 0.5 setcolor 1 0 2 1 rectfill .poppdf14devicefilter showpage"
# The same model on a banded page: the bands blend in CMYK and the spots
# through the compressed colour list and the spot names the page was
# written with, and give the full page's file (cmp) at every band height
# and with render threads, on psdcmyk and tiffsep. Then the banded psdcmyk
# page's planes (C M Y K Orange, ink 00-ff) at four points: the cyan 0.2
# backdrop; Orange at opacity 0.5 over it; Orange 0.8 multiplied at 0.5 over
# that; and the same over the backdrop alone.
PAGE="<< /SeparationColorNames [/Orange] >> setpagedevice 0 .pushpdf14devicefilter
  0.2 0 0 0 setcmykcolor 0 0 120 100 rectfill $ORANGE 0.5 .setopacityalpha 1 setcolor
  10 10 60 50 rectfill /Multiply .setblendmode 0.8 setcolor 40 30 70 60 rectfill
  /Normal .setblendmode << >> 20 5 100 95 .begintransparencygroup 0 1 0 0 setcmykcolor
  30 60 80 30 rectfill .endtransparencygroup .poppdf14devicefilter showpage"
same_file() {  # FILE1 FILE2: equal once TIFF DateTime values are masked
  python3 - "$1" "$2" <<'PY'
import re, sys
a, b = (re.sub(rb'\d{4}:\d\d:\d\d \d\d:\d\d:\d\d', b'-' * 19, open(p, 'rb').read())
        for p in sys.argv[1:3])
sys.exit(a != b)
PY
}
for dev in psdcmyk tiffsep; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -sOutputFile=full.out -c "$PAGE" 2>&1 |
    grep -v '^%%SeparationName'
  for opts in "-dBandHeight=0" "-dBandHeight=1" "-dBandHeight=37" "-dBandHeight=64" \
      "-dBandHeight=7 -dNumRenderingThreads=3"; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -dMaxBitmap=10000 $opts \
        -sOutputFile=band.out -c "$PAGE" 2>&1 | grep -v '^%%SeparationName'
    same=yes
    for f in full*; do same_file "$f" "band${f#full}" || same=no; done
    echo "$dev $opts: banded equals full: $same ($(ls full* | wc -l) files)"
    rm -f band*
  done
  [ $dev = psdcmyk ] && "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=psdcmyk -r72 -g120x100 -dMaxBitmap=10000 \
      -dBandHeight=37 -sOutputFile=band.psd -c "$PAGE" 2>&1 && python3 - band.psd <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
ch, h, w = struct.unpack('>HII', d[12:22])
p = 26
for _ in range(3):  # colour mode data, image resources, layers
    p += 4 + struct.unpack('>I', d[p:p + 4])[0]
assert struct.unpack('>H', d[p:p + 2])[0] == 0  # raw planes
p += 2
for x, y in ((5, 94), (20, 79), (50, 59), (100, 19)):
    print(x, y, ' '.join('%02x' % (255 - d[p + i * w * h + y * w + x]) for i in range(ch)))
PY
  rm -f full* band*
done
# A page with fewer spots than the output device has separations (Orange
# and Green in the separation order, one spot on the page): each band's
# compositing device keeps CMYK and the one spot, and the banded file equals
# the full page's; then Orange's plane (ink) at the four points above.
FEWER="<< /SeparationColorNames [/Orange /Green] /SeparationOrder [/Cyan /Magenta /Yellow /Black /Orange /Green]
  /PageSpotColors 1 >> setpagedevice ${PAGE#*setpagedevice}"
for dev in psdcmyk tiffsep; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -sOutputFile=full.out -c "$FEWER" 2>&1 |
    grep -v '^%%SeparationName'
  for opts in "-dBandHeight=1" "-dBandHeight=37" "-dBandHeight=7 -dNumRenderingThreads=3"; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 -dMaxBitmap=10000 $opts \
        -sOutputFile=band.out -c "$FEWER" 2>&1 | grep -v '^%%SeparationName'
    same=yes
    for f in full*; do same_file "$f" "band${f#full}" || same=no; done
    echo "$dev, one spot of two, $opts: banded equals full: $same ($(ls full* | wc -l) files)"
    rm -f band*
  done
  [ $dev = psdcmyk ] && python3 - full.out <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
ch, h, w = struct.unpack('>HII', d[12:22])
p = 26
for _ in range(3):
    p += 4 + struct.unpack('>I', d[p:p + 4])[0]
p += 2 + 4 * w * h  # Orange follows the four process planes
print(ch, 'channels; Orange:', ' '.join('%02x' % (255 - d[p + y * w + x])
                                        for x, y in ((5, 94), (20, 79), (50, 59), (100, 19))))
PY
  rm -f full*
done
# A target without process colorants (devicen over Orange and Green) blends
# in its own colours, which the bands record in its encoding: banded equals
# full, then the two separations (ink) at five points: Orange; Green at 0.5
# over it; Green 0.6 multiplied at 0.5 over Orange; Green at 0.5 alone;
# nothing.
CUSTOM="<< /SeparationColorNames [/Orange /Green] /SeparationOrder [/Orange /Green] >> setpagedevice
  0 .pushpdf14devicefilter $ORANGE 1 setcolor 0 0 100 60 rectfill 0.5 .setopacityalpha
  [/Separation /Green /DeviceCMYK { dup 0 exch 0 }] setcolorspace 1 setcolor 50 20 100 60 rectfill
  /Multiply .setblendmode 0.6 setcolor 20 40 60 60 rectfill .poppdf14devicefilter showpage"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=devicen -r72 -g200x100 -sOutputFile=full.%d -c "$CUSTOM" 2>&1
for opts in "-dBandHeight=0" "-dBandHeight=1" "-dBandHeight=37" "-dBandHeight=7 -dNumRenderingThreads=3"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=devicen -r72 -g200x100 -dMaxBitmap=10000 $opts \
      -sOutputFile=band.%d -c "$CUSTOM" 2>&1
  same=yes
  for f in full.*; do cmp -s "$f" "band${f#full}" || same=no; done
  echo "devicen $opts: banded equals full: $same ($(ls full.* | wc -l) files)"
  rm -f band.*
done
python3 - full.1s0 full.1s1 <<'PY'
import sys
for f in sys.argv[1:]:
    d = open(f, 'rb').read()
    print(f, ' '.join('%02x' % d[(99 - y) * 200 + x] for x, y in ((10, 10), (60, 30), (30, 50), (120, 70), (160, 90))))
PY
rm -f full.*
# The device in front of the output: a compositing device on the full page,
# on a banded one the command list's, which records the transparency for
# the bands (psdcmyk, tiffsep: CMYK and spots; devicen: custom).
for dev in psdcmyk tiffsep devicen; do
  for opts in "" "-dMaxBitmap=10000"; do
    echo "$dev ${opts:-full page}: $("$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g120x100 $opts \
      -sOutputFile=o.out -c "<< /SeparationColorNames [/Orange] >> setpagedevice
      0 .pushpdf14devicefilter currentdevice .devicename == .poppdf14devicefilter" 2>&1 |
      grep -v '^%%SeparationName')"
  done
done
rm -f o.*
