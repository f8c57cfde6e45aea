# A colour-keyed image (ImageType 4) whose samples ColorConversionStrategy
# turns into the process colours: its key names colours of its own space
# and depth, which the converted samples no longer have, so the image is
# drawn by the default implementation; the keyed pixels stay unpainted over
# the blue below, the others keep their colours. The gray page is compared
# with the direct rendering through qm and pdftoppm, the CMYK one cell by cell
# with its own background; the written file carries no colour-key /Mask.
cat > key.ps <<'PS'
0 0 1 setrgbcolor 0 0 200 200 rectfill
/c 300 string def 0 1 99 { /i exch def
  i 10 idiv i 10 mod add 2 mod 0 eq
   { c i 3 mul 255 put c i 3 mul 1 add 0 put c i 3 mul 2 add 0 put }
   { c i 3 mul 0 put c i 3 mul 1 add 200 put c i 3 mul 2 add 100 put } ifelse } for
gsave 20 20 translate 160 160 scale /DeviceRGB setcolorspace
<< /ImageType 4 /Width 10 /Height 10 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [10 0 0 -10 0 10] /MaskColor [255 0 0] /DataSource c >> image
grestore showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -g200x200 -o direct.ppm key.ps 2>&1
for args in "-sColorConversionStrategy=Gray -sProcessColorModel=DeviceGray" \
            "-sColorConversionStrategy=CMYK -sProcessColorModel=DeviceCMYK"; do
  echo "--- $args"
  # shellcheck disable=SC2086
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -g200x200 $args -o k.pdf key.ps 2>&1
  echo "exit: $?"
  qpdf --check k.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
  qpdf --qdf --object-streams=disable k.pdf k.qdf
  echo "colour-key masks: $(grep -ac '^  /Mask \[' k.qdf)"
  case $args in *Gray*)
    # The gray page: the keyed pixels blue's gray, the others the gray of
    # their colour, through both readers.
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -g200x200 -o direct.pgm key.ps 2>&1
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -o back.pgm k.pdf 2>&1
    pdftoppm -r 72 -gray -aa no -aaVector no k.pdf poppler
    /usr/bin/python3 - direct.pgm back.pgm poppler-1.pgm <<'PY'
import sys
from PIL import Image
d, q, p = (Image.open(f).load() for f in sys.argv[1:4])
for name, img in (('qm', q), ('pdftoppm', p)):
    bad = sum(1 for y in range(200) for x in range(200) if abs(img[x, y] - d[x, y]) > 8)
    print(name + ':', 'pass' if bad <= 200 else 'FAIL %d pixels' % bad)
PY
    ;;
  *)
    # CMYK does not come back to the same RGB: each cell of the image is
    # checked against the page's own background instead, keyed cells equal
    # to it and the others far from it.
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back.ppm k.pdf 2>&1
    /usr/bin/python3 - back.ppm <<'PY'
import sys
from PIL import Image
img = Image.open(sys.argv[1]).convert('RGB')
bg = img.getpixel((5, 195))
bad = 0
for i in range(10):
    for j in range(10):
        # Cell (i, j) of the image; row 0 is at the top of the page.
        px = img.getpixel((20 + 16 * j + 8, 20 + 16 * i + 8))
        d = max(abs(a - b) for a, b in zip(px, bg))
        keyed = (i + j) % 2 == 0
        bad += (d > 8) if keyed else (d <= 40)
print('qm cells:', 'pass' if bad == 0 else 'FAIL %d cells' % bad)
PY
    ;;
  esac
done
