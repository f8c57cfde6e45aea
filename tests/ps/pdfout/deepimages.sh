# Images of 12 and 16 bits per component on the PDF writer: written as
# images of their high 8 bits (gray, RGB, CMYK, planar, inline and
# XObject, with the lossy alternative, downsampled, on ps2write too); a
# 12-bit Indexed or colour-keyed image, one converted to the process
# colours, and a depth that is neither 12 nor 16 go to the default
# implementation (the page is still drawn). Samples are read back with
# pikepdf and pages compared with the direct rendering.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "$@" 2>&1 | grep -E '^Error' ; return "${PIPESTATUS[0]}"; }
list() { pdfimages -list "$1" | awk 'NR > 2 { print $1, $3, $4 "x" $5, $6, $8, $9, ($11 == "[inline]" ? "inline" : "object") }'; }
cat > deep.ps <<'PS'
% 16-bit gray, column i has the high byte 2i and the low byte 0x5A
/g 200 string def 0 1 99 { /i exch def g i 2 mul i 2 mul put g i 2 mul 1 add 16#5A put } for
gsave 10 10 translate 100 70 scale
100 70 16 [100 0 0 -70 0 70] { g } image grestore
% 16-bit RGB: C0xx 33xx (3i)xx
/c 480 string def 0 1 79 { /i exch def c i 6 mul 16#C0 put c i 6 mul 1 add 16#33 put
  c i 6 mul 2 add i 3 mul put c i 6 mul 4 add 16#FF put } for
gsave 150 10 translate 80 80 scale /DeviceRGB setcolorspace
<< /ImageType 1 /Width 80 /Height 80 /BitsPerComponent 16 /Decode [0 1 0 1 0 1]
   /ImageMatrix [80 0 0 -80 0 80] /DataSource { c } >> image grestore
% 12-bit gray, inline: samples 0x800 and (8i)<<4 alternate
/t 90 string def 0 1 29 { /i exch def t i 3 mul 16#80 put t i 3 mul 1 add 16#08 put
  t i 3 mul 2 add i 8 mul put } for
gsave 10 120 translate 60 30 scale 60 30 12 [60 0 0 -30 0 30] { t } image grestore
showpage
% 16-bit CMYK, planar (one procedure a component)
/k0 40 string def 0 1 19 { /i exch def k0 i 2 mul i 12 mul put } for
/k1 40 string def 0 1 39 { k1 exch 16#20 put } for
/k2 40 string def /k3 40 string def
gsave 250 120 translate 60 40 scale
/DeviceCMYK setcolorspace
<< /ImageType 1 /Width 20 /Height 40 /BitsPerComponent 16 /Decode [0 1 0 1 0 1 0 1]
   /ImageMatrix [20 0 0 -40 0 40] /MultipleDataSources true /DataSource [{ k0 } { k1 } { k2 } { k3 }] >> image
grestore
showpage
PS
run -o deep.pdf deep.ps
qpdf --check deep.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
list deep.pdf
/usr/bin/python3 - deep.pdf <<'PY'
import sys, pikepdf
from pikepdf import PdfImage
pdf = pikepdf.open(sys.argv[1])
xobjects = [x for page in pdf.pages for _, x in page.Resources.XObject.items()]
for x in sorted(xobjects, key=lambda x: int(x.Width)):
    data = x.read_bytes()
    w, n = int(x.Width), {'/DeviceGray': 1, '/DeviceRGB': 3, '/DeviceCMYK': 4}[str(x.ColorSpace)]
    print('XObject', w, 'x', int(x.Height), str(x.ColorSpace), 'BPC', int(x.BitsPerComponent),
          'bytes', len(data), 'first row', ' '.join('%02X' % b for b in data[:min(12, w * n)]))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm deep.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm deep.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no deep.pdf poppler
# pdftoppm converts CMYK its own way: page 2 is compared through qm only.
echo "page 1 pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-1.ppm direct-1.ppm)"
for page in 1 2; do
  echo "page $page qm: $(python3 "$CASES/pixcmp.py" same back-$page.ppm direct-$page.ppm)"
done

echo "--- the inline 12-bit samples"
/usr/bin/python3 - deep.pdf <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
for op in pikepdf.parse_content_stream(pdf.pages[0]):
    if op.operator == pikepdf.Operator('INLINE IMAGE'):
        im = op.operands[0]
        print('inline', im.width, 'x', im.height, 'BPC', im.bits_per_component,
              'first row', ' '.join('%02X' % b for b in im.read_bytes()[:8]))
PY

echo "--- the lossy alternative and downsampling of 16-bit images"
run -dAutoFilterColorImages=true -o auto.pdf deep.ps
qpdf --check auto.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
list auto.pdf
run -dDownsampleGrayImages=true -dGrayImageResolution=36 -r144 -o down.pdf deep.ps
qpdf --check down.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
list down.pdf

echo "--- refused: 12-bit Indexed, 12-bit colour key, conversion, 10 bits"
cat > refused.ps <<'PS'
/s 40 string def 0 1 19 { /i exch def s i 2 mul 0 put s i 2 mul 1 add i 2 mod put } for
gsave 10 10 translate 100 100 scale [/Indexed /DeviceRGB 1 <FF000000FF00>] setcolorspace
<< /ImageType 1 /Width 20 /Height 20 /BitsPerComponent 12 /Decode [0 4095]
   /ImageMatrix [20 0 0 -20 0 20] /DataSource { s } >> image grestore
gsave 150 10 translate 100 100 scale /DeviceGray setcolorspace
<< /ImageType 4 /Width 20 /Height 20 /BitsPerComponent 12 /Decode [0 1] /MaskColor [1]
   /ImageMatrix [20 0 0 -20 0 20] /DataSource { s } >> image grestore
showpage
PS
run -o refused.pdf refused.ps; echo "exit: $?"
qpdf --check refused.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
echo "images of 20 x 20: $(pdfimages -list refused.pdf | awk 'NR > 2 && $4 == 20 && $5 == 20' | wc -l)"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o rdirect.ppm refused.ps 2>&1
pdftoppm -r 72 -aa no -aaVector no refused.pdf rpoppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near rpoppler-1.ppm rdirect.ppm)"
# Converted to the process colours (gray): the default implementation.
run -sColorConversionStrategy=Gray -sProcessColorModel=DeviceGray -o gray.pdf deep.ps; echo "exit: $?"
qpdf --check gray.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
echo "16-bit RGB image kept as an image: $(pdfimages -list gray.pdf | awk 'NR > 2 && $4 == 80 && $5 == 80' | wc -l)"
# A 10-bit image is no image at all: rangecheck, as on any device.
run -o ten.pdf -c "10 10 10 [10 0 0 10 0 0] {(x)} image showpage"; echo "exit: $?"

echo "--- ps2write"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r72 -o deep.ps2 deep.ps 2>&1; echo "exit: $?"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o ps2-%d.ppm deep.ps2 2>&1
for page in 1 2; do
  echo "page $page ps2write: $(python3 "$CASES/pixcmp.py" same ps2-$page.ppm direct-$page.ppm)"
done
