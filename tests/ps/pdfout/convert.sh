# Images converted to the process colours by ColorConversionStrategy: the
# image is written in the process space at the device's depth, small
# (one writer) and large (with the lossy alternative), gray, RGB and CMYK
# sources; the screen preset (sRGB) included. Pages are compared with the
# direct rendering (through qm, through pdftoppm where it converts as qm
# does, in gray against a gray rendering).
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "$@" 2>&1 | grep -E '^Error'; return "${PIPESTATUS[0]}"; }
list() { pdfimages -list "$1" | awk 'NR > 2 { print $4 "x" $5, $6, $7, $8 }' | tr '\n' ';'; echo; }
cat > conv.ps <<'PS'
/g 100 string def 0 1 99 { g exch dup 2 mul put } for
gsave 10 10 translate 100 100 scale 100 100 8 [100 0 0 -100 0 100] { g } image grestore
gsave 150 10 translate 30 30 scale 10 10 8 [10 0 0 -10 0 10] { g } image grestore
/c 300 string def 0 1 99 { /i exch def c i 3 mul i 2 mul put c i 3 mul 1 add 100 put
  c i 3 mul 2 add 255 i 2 mul sub put } for
gsave 200 10 translate 100 100 scale /DeviceRGB setcolorspace
100 100 8 [100 0 0 -100 0 100] { c } false 3 colorimage grestore
/k 400 string def 0 1 99 { /i exch def k i 4 mul i 2 mul put k i 4 mul 1 add 50 put
  k i 4 mul 2 add 0 put k i 4 mul 3 add 20 put } for
gsave 10 150 translate 100 100 scale
100 100 8 [100 0 0 -100 0 100] { k } false 4 colorimage grestore
showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm conv.ps 2>&1
for args in "-sColorConversionStrategy=sRGB" "-dPDFSETTINGS=/screen" \
            "-sColorConversionStrategy=CMYK -sProcessColorModel=DeviceCMYK"; do
  echo "--- $args"
  # shellcheck disable=SC2086
  run $args -o c.pdf conv.ps; echo "exit: $?"
  qpdf --check c.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
  list c.pdf
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back.ppm c.pdf 2>&1
  echo "qm: $(python3 "$CASES/pixcmp.py" near back.ppm direct.ppm)"
  case $args in *CMYK*) ;; *)
    pdftoppm -r 72 -aa no -aaVector no c.pdf poppler
    echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-1.ppm direct.ppm)" ;;
  esac
done
echo "--- -sColorConversionStrategy=Gray -sProcessColorModel=DeviceGray"
run -sColorConversionStrategy=Gray -sProcessColorModel=DeviceGray -o c.pdf conv.ps; echo "exit: $?"
qpdf --check c.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
list c.pdf
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -o direct.pgm conv.ps 2>&1
pdftoppm -r 72 -gray -aa no -aaVector no c.pdf poppler
/usr/bin/python3 - poppler-1.pgm direct.pgm <<'PY'
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
w, h = min(a.size[0], b.size[0]), min(a.size[1], b.size[1])
pa, pb = a.load(), b.load()
bad = sum(1 for y in range(h) for x in range(w) if abs(pa[x, y] - pb[x, y]) > 8)
print('pdftoppm gray:', 'pass' if bad <= w * h // 200 else 'FAIL %d pixels' % bad)
PY
