# The reader on a hand-made body with what the writer's images, patterns,
# fonts and shadings will bring: image XObjects (8-bit RGB and a 1-bit
# mask), a form, a tiling pattern, Separations whose tint transforms are
# exponential, sampled and PostScript calculator functions, an Indexed
# space, an ExtGState with line width, cap and dash, a Type 3 font, a
# printer font and an embedded Type 1 font with their widths, text
# rendering modes with a clip that outlasts its text object, an axial
# shading through sh, an inline image, an even-odd fill, and the
# marked-content, compatibility and rendering-intent operators, which
# change nothing. The same objects as a PDF file are the reference. Page 2
# has Lab, CalRGB and CalGray squares, compared with their sRGB values
# computed here; page 3 the embedded font's text, compared with the font
# shown directly.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dProduceDSC=false -dCompressPages=false -o good.ps \
  -c 'showpage' 2>&1
awk '/^[0-9]+ 0 obj$/ { exit } { print }' good.ps > head.ps
python3 "$CASES/body.py" head.ps "$CASES/../../../Resource/Font/TeXGyreAdventor-Regular"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o reader-%d.ppm reader.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o pdf-%d.ppm page.pdf >/dev/null 2>&1
echo "pages: $(ls reader-*.ppm | wc -l)"
echo "reader against the PDF: $(python3 "$CASES/../pdfout/pixcmp.py" within reader-1.ppm pdf-1.ppm)"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o font-%d.ppm font.ps 2>&1
echo "embedded font with its widths: $(python3 "$CASES/../pdfout/pixcmp.py" same reader-3.ppm font-1.ppm)"
python3 - "$CASES/../../tools" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from pgm import pnm_fields
data = open('reader-2.ppm', 'rb').read()
f, pos = pnm_fields(data, 0, 4)
w = int(f[1])
pix = data[pos + 1:]
def at(x, y):
    o = ((792 - y) * w + x) * 3
    return tuple(pix[o:o + 3])
inv = [[3.2406, -1.5372, -0.4986], [-0.9689, 1.8758, 0.0415], [0.0557, -0.2040, 1.0570]]
def srgb(xyz):
    enc = lambda c: 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return tuple(round(255 * enc(max(0, min(1, sum(r[i] * xyz[i] for i in range(3)))))) for r in inv)
wp = (0.9505, 1, 1.089)
fy = (60 + 16) / 116
finv = lambda t: t ** 3 if t >= 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)
lab = srgb((wp[0] * finv(fy + 20 / 500), finv(fy), wp[2] * finv(fy + 30 / 200)))
m = [0.4497, 0.2446, 0.0252, 0.3163, 0.672, 0.1412, 0.1845, 0.0833, 0.9227]
a = [0.2 ** 1.8, 0.5 ** 1.8, 0.8 ** 1.8]
cal = srgb([sum(a[j] * m[3 * j + i] for j in range(3)) for i in range(3)])
g = 0.4 ** 2.2
gray = srgb([wp[0] * g, g, wp[2] * g])
for name, x, want in (('Lab', 80, lab), ('CalRGB', 150, cal), ('CalGray', 220, gray)):
    got = at(x, 50)
    ok = max(abs(p - q) for p, q in zip(got, want)) <= 8
    print('%s: %s' % (name, 'within 8 of the computed value' if ok else 'got %s, want %s' % (got, want)))
PY
