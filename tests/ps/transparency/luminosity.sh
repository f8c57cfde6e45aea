# Luminosity soft masks from a gray and from an RGB group, with and without
# a backdrop (BC): black through the mask over white, the left half of the
# mask group painted, the right half its backdrop. The mask group blends in
# gray through the soft-mask profiles, so an RGB group's green is mapped by
# its luminance there; the gray group is checked against pdftoppm.
. "$CASES/../pdfpage/lib.sh"
at="25,50 75,50"
while read -r name cs paint bc; do
  page $name.pdf "/GS1 gs 0 0 0 rg 0 0 100 100 re f" \
    "/ExtGState << /GS1 << /SMask << /S /Luminosity /G 5 0 R $( [ $bc = no_backdrop ] || echo ${bc//_/ }) >> >> >>" "" "obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /$cs >> >>
stream
${paint//_/ } 0 0 50 100 re f
endstream"
  rgb q.ppm $name.pdf
  echo "== $name: $cs group, ${paint//_/ }, ${bc//_/ }"
  pixels q.ppm $at
  case $cs in
    DeviceGray)
      pdftoppm -r 72 $name.pdf p
      python3 - q.ppm p-1.ppm <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
def px(path):
    d = open(path, 'rb').read(); f, pos = pnm_fields(d, 0, 4)
    return int(f[1]), d[pos + 1:]
(w, a), (wb, b) = px(sys.argv[1]), px(sys.argv[2])
worst = max(abs(a[(50 * w + x) * 3] - b[(50 * wb + x) * 3]) for x in (25, 75))
print('within 2 of pdftoppm:', 'yes' if worst <= 2 else 'no (%d)' % worst)
PY
      ;;
  esac
done <<'CASES'
gray DeviceGray 0.59_g no_backdrop
graybc DeviceGray 0.59_g /BC_[0.2]
rgb DeviceRGB 0_1_0_rg no_backdrop
rgbbc DeviceRGB 0_1_0_rg /BC_[0.2_0.2_0.2]
CASES
