# JPEG 2000 images whose dictionary has a ColorSpace: that space wins over
# the one of the image's own boxes, with or without BitsPerComponent, and the
# decoder delivers as many components a pixel as it has (a gray image in an
# RGB space three times its gray, in CMYK as cyan with the rest 0; an RGB
# image in a gray space its first component). Without ColorSpace the boxes
# decide. An RGB and a gray picture (lossless JP2 files written by PIL) under
# each space (given directly, by reference and by resource name), in a plain
# JPXDecode stream; the first row of the 4 x 2 image.
. "$CASES/lib.sh"
/usr/bin/python3 - <<'PY'
from PIL import Image
rgb = Image.new('RGB', (4, 2))
rgb.putdata([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
             (10, 20, 30), (128, 128, 128), (200, 100, 50), (0, 0, 0)])
rgb.save('rgb.jp2', irreversible=False)
gray = Image.new('L', (4, 2))
gray.putdata([0, 60, 120, 180, 255, 30, 90, 150])
gray.save('gray.jp2', irreversible=False)
PY
# jpxpdf OUT.pdf DATA.jp2 ENTRIES: a page with the image drawn over it, its
# dictionary holding ENTRIES; object 6 is an ICC stream dictionary with N 3
# and object 7 one with N 1 (their profiles are empty: the alternates count);
# object 8 is the space [/ICCBased 6 0 R], also the page's resource CS0.
jpxpdf() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
out, data, entries = sys.argv[1], open(sys.argv[2], 'rb').read(), sys.argv[3]
objs = [
    b'<< /Type /Catalog /Pages 2 0 R >>',
    b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R'
    b' /Resources << /XObject << /Im 5 0 R >> /ColorSpace << /CS0 8 0 R >> >> >>',
    b'<< /Length 29 >>\nstream\nq 100 0 0 100 0 0 cm /Im Do Q\nendstream',
    b'<< /Subtype /Image /Width 4 /Height 2 ' + entries.encode() +
    b' /Filter /JPXDecode /Length %d >>\nstream\n' % len(data) + data + b'\nendstream',
    b'<< /N 3 /Alternate /DeviceRGB /Length 0 >>\nstream\n\nendstream',
    b'<< /N 1 /Alternate /DeviceGray /Length 0 >>\nstream\n\nendstream',
    b'[/ICCBased 6 0 R]',
]
pdf, offs = bytearray(b'%PDF-1.5\n'), []
for i, o in enumerate(objs, 1):
    offs.append(len(pdf))
    pdf += b'%d 0 obj\n' % i + o + b'\nendobj\n'
x = len(pdf)
pdf += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
pdf += b''.join(b'%010d 00000 n \n' % o for o in offs)
pdf += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, x)
open(out, 'wb').write(pdf)
PY
}
msgs() { grep -v -e 'This file had' -e 'notify the author' -e 'does not conform' -e 'specification\.' -e '^$'; }
for cs in "" "/ColorSpace /DeviceGray" "/ColorSpace /DeviceRGB" "/ColorSpace /DeviceCMYK" \
          "/ColorSpace [/ICCBased 7 0 R]" "/ColorSpace [/ICCBased 6 0 R]" "/ColorSpace 8 0 R" "/ColorSpace /CS0" \
          "/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 1 >>]" \
          "/ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1 1 1] /Matrix [1 0 0 0 1 0 0 0 1] >>]"; do
  for data in rgb gray; do
    echo "== $data.jp2 ${cs:-without ColorSpace}"
    for bpc in "" "/BitsPerComponent 8"; do label=${bpc:+bpc 8}
      jpxpdf x.pdf $data.jp2 "$cs $bpc"
      rgb x.ppm x.pdf 2>&1 | msgs; pixels x.ppm 12,25 37,25 62,25 87,25 | sed "s/^x.ppm/${label:-no bpc}/"
    done
  done
done
