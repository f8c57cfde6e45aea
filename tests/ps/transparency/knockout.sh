# Knockout groups over a coloured backdrop: a non-isolated knockout group
# paints each object over the group's initial backdrop, so that a Multiply
# inside it darkens the backdrop, and a later object knocks out an earlier
# one without losing the backdrop. The backdrop is cyan 0.5 (or the spot
# Orange 0.5); in the knockout group (x 0-19) magenta 0.5 multiplies on x
# 0-14 and yellow 0.5 on x 10-19 (x 5: cyan and magenta, 12 and 17: cyan and
# yellow); a plain non-isolated group (x 20-39) multiplies magenta 0.5 at
# opacity 0.5 (x 30: cyan and a quarter of magenta). Each page in ink
# (00-ff) at x 5, 12, 17 and 30, on RGB (as 255 minus red, green, blue),
# CMYK and CMYK with the spot, whole and banded.
ORANGE="[/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace"
page() {  # BACKDROP
  echo "0 .pushpdf14devicefilter $1 0 0 40 10 rectfill
  << /Isolated false /Knockout true >> 0 0 20 10 .begintransparencygroup
  /Multiply .setblendmode 0 0.5 0 0 setcmykcolor 0 0 15 10 rectfill 0 0 0.5 0 setcmykcolor 10 0 10 10 rectfill
  .endtransparencygroup /Normal .setblendmode
  << /Isolated false /Knockout false >> 20 0 40 10 .begintransparencygroup
  /Multiply .setblendmode 0.5 .setopacityalpha 0 0.5 0 0 setcmykcolor 20 0 20 10 rectfill
  .endtransparencygroup .poppdf14devicefilter showpage"
}
probe() {  # FILE KIND
  python3 - "$1" "$2" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
xs = (5, 12, 17, 30)
if sys.argv[2] == 'ppm':
    px = d[-40 * 10 * 3:]
    print(' '.join(''.join('%02x' % (255 - px[(5 * 40 + x) * 3 + i]) for i in range(3)) for x in xs))
else:
    ch, h, w = struct.unpack('>HII', d[12:22])
    p = 26
    for _ in range(3):
        p += 4 + struct.unpack('>I', d[p:p + 4])[0]
    p += 2
    print(' '.join(''.join('%02x' % (255 - d[p + i * w * h + 5 * w + x]) for i in range(ch)) for x in xs))
PY
}
for band in "" "-dMaxBitmap=1000 -dBandHeight=3"; do
  echo "== ${band:-whole page}"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g40x10 $band -sOutputFile=o.ppm -c "$(page '0.5 0 0 0 setcmykcolor')"
  echo "RGB: $(probe o.ppm ppm)"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=psdcmyk -r72 -g40x10 $band -sOutputFile=o.psd -c "$(page '0.5 0 0 0 setcmykcolor')"
  echo "CMYK: $(probe o.psd psd)"
  for bd in "0.5 0 0 0 setcmykcolor" "$ORANGE 0.5 setcolor"; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=psdcmyk -r72 -g40x10 $band -sOutputFile=o.psd \
      -c "<< /SeparationColorNames [/Orange] >> setpagedevice $(page "$bd")" 2>/dev/null
    echo "CMYK and Orange, backdrop ${bd##*\}\] setcolorspace }: $(probe o.psd psd)"
  done
done
