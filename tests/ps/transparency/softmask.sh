# Luminosity soft masks blend in gray through the soft-mask gray profile: the
# colours drawn into the mask are converted from the soft-mask profiles of
# their spaces (sRGB for DeviceRGB, the ink model for DeviceCMYK, the sRGB
# curve for DeviceGray), so a colour's mask value is the sRGB curve of its
# luminance Y: red Y 0.2225 gives 0.5090 (16 bits 33358, byte 130), green
# Y 0.7169 gives 0.8634 (221), blue Y 0.0606 gives 0.2731 (69), magenta (the
# ink model's red plus blue) Y 0.2831 gives 0.5672 (144), gray 0.5 stays 0.5
# (127, as before). Images convert their 8-bit samples rounded: green 220,
# blue 70. Black (CMYK 0 0 0 1) is painted through the mask over white, so
# each RGB or gray pixel shows 255 minus the mask value; on the CMYK page
# (psdcmyk) the black ink is the mask value (the separation page's put of
# ink over white in 16 bits, rounded). Before, the
# mask took plain formulas (red 76, blue 28) and on psdcmyk it took the
# magenta plane for its luminosity. Each page banded gives the same file.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
mask() {  # the mask drawn in four colours, one a pixel, then black through it
  echo "$P false << /Subtype /Luminosity >> 0 0 4 1 .begintransparencymaskgroup
    $1 0 0 1 1 rectfill $2 1 0 1 1 rectfill $3 2 0 1 1 rectfill $4 3 0 1 1 rectfill
    0 .endtransparencymask << >> 0 0 4 1 .begintransparencygroup 0 0 0 1 setcmykcolor 0 0 4 1 rectfill
    .endtransparencygroup $Q"
}
RGB=$(mask "1 0 0 setrgbcolor" "0 1 0 setrgbcolor" "0 0 1 setrgbcolor" "0.5 setgray")
CMYK=$(mask "0 1 0 0 setcmykcolor" "0 0 0 0.5 setcmykcolor" "0 0 0 0 setcmykcolor" "1 1 0 setrgbcolor")
# The image-mask form: a 4 x 1 RGB image red, green, blue, white as the mask.
IMAGE="$P 4 1 scale 1 2 3 4 5 .begintransparencymaskimage /DeviceRGB setcolorspace
  << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
     /ImageMatrix [4 0 0 -1 0 1] /DataSource <FF000000FF000000FFFFFFFF> >> image
  0 .endtransparencymask 5 { pop } repeat
  << >> 0 0 1 1 .begintransparencygroup 0 0 0 1 setcmykcolor 0 0 1 1 rectfill .endtransparencygroup $Q"
# plane FILE DEVICE: the page's last row, a byte a sample (psdcmyk: the
# black plane as ink)
plane() {
  case $2 in
    ppmraw) tail -c 12 "$1" | od -An -tx1 | tr -d ' \n' ;;
    pgmraw) tail -c 4 "$1" | od -An -tx1 | tr -d ' \n' ;;
    psdcmyk) python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
ch, h, w = struct.unpack('>HII', d[12:22])
p = 26
for _ in range(3):
    p += 4 + struct.unpack('>I', d[p:p + 4])[0]
p += 2 + 3 * w * h  # raw planes; black is the fourth
print(''.join('%02x' % (255 - b) for b in d[p:p + w]))
PY
    ;;
  esac
}
run() {  # DEVICE OUT PROGRAM [OPTIONS]
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g4x1 $4 -sOutputFile="$2" -c "$3" 2>&1
}
for prog in RGB CMYK IMAGE; do
  for dev in ppmraw pgmraw psdcmyk; do
    run $dev full.out "${!prog}"
    echo "$prog on $dev: $(plane full.out $dev)"
    for opts in "-dBandHeight=1" "-dBandHeight=3 -dNumRenderingThreads=2"; do
      run $dev band.out "${!prog}" "-dMaxBitmap=10 $opts"
      cmp -s full.out band.out && same=yes || same=no
      echo "  banded ($opts) equals full: $same"
    done
  done
done
# A page of separations only (devicen over Orange and Green, the custom
# model): the mask group blends in gray there too; Orange through a mask of
# gray 0.5, red, white, white, then Orange's ink, banded the same files.
ORANGE="[/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace"
CUSTOM="<< /SeparationColorNames [/Orange /Green] /SeparationOrder [/Orange /Green] >> setpagedevice
  $P false << /Subtype /Luminosity >> 0 0 4 1 .begintransparencymaskgroup 1 setgray 0 0 4 1 rectfill
  0.5 setgray 0 0 1 1 rectfill 1 0 0 setrgbcolor 1 0 1 1 rectfill 0 .endtransparencymask
  << >> 0 0 4 1 .begintransparencygroup $ORANGE 1 setcolor 0 0 4 1 rectfill .endtransparencygroup $Q"
run devicen full.%d "$CUSTOM"
echo "Orange on devicen: $(od -An -tx1 full.1s0 | tr -d ' \n')"
run devicen band.%d "$CUSTOM" "-dMaxBitmap=10 -dBandHeight=1"
same=yes
for f in full.*; do cmp -s "$f" "band${f#full}" || same=no; done
echo "  banded equals full: $same ($(ls full.* | wc -l) files)"
rm -f full.* band.*
