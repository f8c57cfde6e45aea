# Image XObjects, inline images, forms and PostScript XObjects drawn by Do,
# BI and ID; colour spaces of images (Indexed tables, /I), colour-key and
# stencil masks; and a page of images against pdftoppm.
. "$CASES/lib.sh"
tools=$CASES/../../tools
msgs() { grep -v -e '^exit 0' -e '^E: $' -e 'This file had' -e 'notify the author' -e 'does not conform' \
  -e 'specification\.' -e '^Processing pages' -e '^Page '; }
draw() { local f=$1; shift; show -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=${f%.pdf}.ppm "$@" "$f" | msgs; }
hex() { python3 -c "import sys; print(sys.argv[1].encode('latin-1').hex() + '>')" "$1"; }

echo "== gray and RGB images, an unknown name, an image without BitsPerComponent and ColorSpace"
page a.pdf "q 50 0 0 50 0 0 cm /G Do Q q 50 0 0 50 50 50 cm /X Do Q /Nope Do q 50 0 0 50 50 0 cm /R Do Q" \
  "/XObject << /G 5 0 R /X 6 0 R /R 7 0 R >>" "" "obj 5
<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
00ff80c0>
endstream
obj 6
<< /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
0001>
endstream
obj 7
<< /Subtype /Image /Width 2 /Height 1 /Filter /ASCIIHexDecode >>
stream
ff000000ff00>
endstream"
draw a.pdf; pixels a.ppm 10,60 40,60 10,90 40,90 60,25 90,25 60,75 90,75

echo "== a 256-entry table of 700 bytes (/I for /Indexed): indexes past 233 are black"
page b.pdf "q 100 0 0 100 0 0 cm /Im Do Q" "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 256 /Height 1 /ColorSpace [/I /DeviceRGB 255 6 0 R] /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
$(python3 -c "print(bytes(range(256)).hex() + '>')")
endstream
obj 6
<< /Filter /ASCIIHexDecode >>
stream
$(python3 -c "print(''.join('%02x%02x00' % (i, 255 - i) for i in range(233)) + '11>')")
endstream"
draw b.pdf; pixels b.ppm 0,50 90,50 92,50 99,50

echo "== colour-key masks on a 2-bit image of samples 0 1 2 3 over red"
for m in "[0 7]" "[0.4 3.6]" "[0 2.4]" "[1 2]"; do
  echo "-- Mask $m"
  page c.pdf "q 4 0 0 1 0 0 cm 1 0 0 rg 0 0 1 1 re f /Im Do Q" "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2 /Mask $m /Filter /ASCIIHexDecode >>
stream
1b>
endstream"
  draw c.pdf; pixels c.ppm 0,99 1,99 2,99 3,99
done

echo "== a Mask stream keeps the blue backdrop under masked pixels; an image mask paints red"
page g.pdf "0 0 1 rg 0 0 100 100 re f q 100 0 0 100 0 0 cm /Im Do Q 1 0 0 rg q 50 0 0 50 0 0 cm /St Do Q" \
  "/XObject << /Im 5 0 R /St 6 0 R >>" "" "obj 5
<< /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 6 0 R /Filter /ASCIIHexDecode >>
stream
8080>
endstream
obj 6
<< /Subtype /Image /Width 2 /Height 1 /ImageMask true /Filter /ASCIIHexDecode >>
stream
40>
endstream"
draw g.pdf; pixels g.ppm 10,25 90,25 10,90 40,90

echo "== forms: two unmatched q leave the state as before; a form that draws itself is cut 100 levels down and the stream goes on"
page d.pdf "0 0 1 rg /F1 Do 0 0 100 10 re f /Self Do 10 90 10 10 re f" "/XObject << /F1 5 0 R /Self 6 0 R >>" "" "obj 5
<< /Subtype /Form /BBox [0 0 20 20] /Matrix [2 0 0 2 10 10] >>
stream
q q 1 0 0 rg 0 0 50 50 re f
endstream
obj 6
<< /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Self 6 0 R >> >> >>
stream
/Self Do
endstream"
draw d.pdf; pixels d.ppm 15,85 45,55 55,45 50,95 15,5

echo "== inline images: abbreviations, garbage before EI, EI straight after the data, a stencil, a hidden one"
page e.pdf "q 50 0 0 50 0 0 cm BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID ff000000ff00> junk
EI Q q 50 0 0 50 50 50 cm BI /W 2 /H 1 /CS /G /BPC 8 ID
@zEI Q q 50 0 0 50 0 50 cm BI /IM true /W 1 /H 1 /D [1 0] ID
p
EI Q
/OC /L1 BDC q 50 0 0 50 50 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID
A
EI Q EMC 0 1 0 rg 90 90 5 5 re f" "/Properties << /L1 5 0 R >>" "/OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >>" "obj 5
<< /Type /OCG /Name (L1) >>"
draw e.pdf; pixels e.ppm 10,75 40,75 60,25 90,25 10,25 60,75 92,7
echo "-- an inline image whose EI never comes"
page e2.pdf "BI /W 1 /H 1 /CS /G /BPC 8 ID
Ax"
draw e2.pdf

echo "== optional content of images, short data, PostScript XObjects without and with -dDOPS"
page h.pdf "q 50 0 0 50 0 0 cm /A Do Q q 50 0 0 50 50 0 cm /B Do Q q 50 0 0 50 0 50 cm /C Do Q /P Do 0 0 1 rg 60 60 10 10 re f" \
  "/XObject << /A 5 0 R /B 6 0 R /C 7 0 R /P 9 0 R >>" "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] >> >>" "obj 5
<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /OC 8 0 R /Filter /ASCIIHexDecode >>
stream
40>
endstream
obj 6
<< /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /OC << /Type /OCMD /OCGs [null null] >> /Filter /ASCIIHexDecode >>
stream
40>
endstream
obj 7
<< /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
40>
endstream
obj 8
<< /Type /OCG /Name (L1) >>
obj 9
<< /Subtype /PS >>
stream
1 0 0 setrgbcolor 80 80 10 10 rectfill (/etc/passwd) (r) file pop
endstream"
draw h.pdf; pixels h.ppm 25,25 25,75 75,75 85,15 65,35
draw h.pdf -dDOPS; pixels h.ppm 85,15

echo "== colour spaces of images and fills: Cal, Lab, ICC and Separation; sRGB as DefaultRGB"
page s.pdf "q 25 0 0 100 0 0 cm /CR Do Q q 25 0 0 100 25 0 cm /L Do Q q 25 0 0 100 50 0 cm /IC Do Q /Sp cs 1 sc 75 50 25 50 re f 1 0 0 rg 75 0 25 50 re f" \
  "/XObject << /CR 5 0 R /L 6 0 R /IC 7 0 R >> /ColorSpace << /Sp [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>] /DefaultRGB [/ICCBased 8 0 R] >>" "" "obj 5
<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/CalRGB << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
ff0000>
endstream
obj 6
<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-128 127 -128 127] >>] /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
ff8080>
endstream
obj 7
<< /Subtype /Image /Width 1 /Height 1 /ColorSpace [/ICCBased 8 0 R] /BitsPerComponent 8 /Filter /ASCIIHexDecode >>
stream
00ff00>
endstream
obj 8
<< /N 3 /Alternate /DeviceRGB /Filter /ASCIIHexDecode >>
stream
$(python3 -c "import sys; print(open(sys.argv[1], 'rb').read().hex() + '>')" "$CASES/../../../Resource/iccprofiles/srgb.icc")
endstream"
draw s.pdf; pixels s.ppm 10,50 35,50 60,50 85,25 85,75

# A page of generated images (gray and RGB Flate, DCT, a 1-bit image mask,
# a colour-key mask, forms with a matrix and a BBox clip) against pdftoppm
# at 72 and 150 dpi, by the rule of rastercmp.py. Neighbouring samples of
# the gray and RGB images differ by less than its tolerance, as the two
# may place sample edges a pixel apart.
echo "== generated image page against pdftoppm"
python3 - > gen.txt <<'PY'
import zlib
def gray():
    return bytes(x * 8 + y * 7 for y in range(16) for x in range(16))
def rgb():
    return bytes(v for y in range(12) for x in range(12) for v in (x * 21, y * 21, (x + y) * 10))
def pnm(data):
    return b'P6\n12 12\n255\n' + data
open('rgb.ppm', 'wb').write(pnm(rgb()))
print("GRAY='" + zlib.compress(gray()).hex() + ">'")
print("RGB='" + zlib.compress(rgb()).hex() + ">'")
print("MASK='" + bytes([0b11000011, 0b00111100] * 8).hex() + ">'")
print("KEY='" + bytes((x + y) % 4 * 85 for y in range(8) for x in range(8)).hex() + ">'")
PY
. ./gen.txt
cjpeg -quality 95 rgb.ppm > rgb.jpg
DCT=$(python3 -c "print(open('rgb.jpg', 'rb').read().hex() + '>')")
HF="/Filter [/ASCIIHexDecode /FlateDecode]"
page i.pdf "0.9 0.9 0.6 rg 0 0 100 100 re f
q 40 0 0 40 5 55 cm /G Do Q q 40 0 0 40 55 55 cm /R Do Q q 40 0 0 40 5 5 cm /J Do Q
0 0.4 0.8 rg q 20 0 0 20 55 30 cm /M Do Q q 20 0 0 20 75 30 cm /K Do Q /F Do" \
  "/XObject << /G 5 0 R /R 6 0 R /J 7 0 R /M 8 0 R /K 9 0 R /F 10 0 R >>" "" "obj 5
<< /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 8 $HF >>
stream
$GRAY
endstream
obj 6
<< /Subtype /Image /Width 12 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate false $HF >>
stream
$RGB
endstream
obj 7
<< /Subtype /Image /Width 12 /Height 12 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/ASCIIHexDecode /DCTDecode] >>
stream
$DCT
endstream
obj 8
<< /Subtype /Image /Width 16 /Height 8 /ImageMask true /Filter /ASCIIHexDecode >>
stream
$MASK
endstream
obj 9
<< /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 100] /Filter /ASCIIHexDecode >>
stream
$KEY
endstream
obj 10
<< /Subtype /Form /BBox [0 0 40 20] /Matrix [0.5 0 0 0.5 55 5] /Resources << /XObject << /G 5 0 R >> >> >>
stream
1 0 0 rg 0 0 80 40 re f q 30 0 0 30 5 -5 cm /G Do Q
endstream"
for r in 72 150; do
  "$QM" -q -dBATCH -dNOPAUSE -r$r -sDEVICE=ppmraw -sOutputFile=q$r.ppm i.pdf
  pdftoppm -aa no -aaVector no -r $r i.pdf p$r
  echo "$r dpi: $(python3 "$tools/rastercmp.py" q$r.ppm p$r-1.ppm)"
done
