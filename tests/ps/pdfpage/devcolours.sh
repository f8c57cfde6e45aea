# Device colours that paint again unchanged: a fill or stroke in the colour
# the last one installed reuses it, and every change in between shows (a
# new colour, a Q that brings the earlier one back, the other side's colour,
# a transfer, text in between, a shading, a form, a page whose DefaultGray
# or DefaultRGB is a CIE space). Each band of the page is painted by the
# operators named and its middle pixel printed.
. "$CASES/lib.sh"
CAL="[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]"
CALRGB="[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]"
INV="<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"
SH="<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >>"
band() { echo "0 $1 100 10 re"; }
cases=(
  "same gray twice|0.3 g $(band 0) f $(band 10) f"
  "a new gray|0.3 g $(band 0) f 0.6 g $(band 10) f"
  "a Q brings the earlier gray back|0.3 g $(band 0) f q 0.6 g $(band 10) f Q $(band 20) f"
  "fill and stroke sides|0.3 g 0.8 G 10 w $(band 0) f 0 35 m 100 35 l S $(band 50) f"
  "a transfer between two fills|0.3 g $(band 0) f /T gs $(band 10) f"
  "text between two fills|0.3 g $(band 0) f BT /F 12 Tf 0.9 g 0 50 Td (x) Tj ET 0.3 g $(band 10) f"
  "a shading between two fills|0.3 g $(band 0) f q 0 20 100 10 re W n /S sh Q $(band 30) f"
  "a form between two fills|0.3 g $(band 0) f /X Do $(band 20) f"
  "same RGB twice|0.2 0.4 0.6 rg $(band 0) f $(band 10) f"
  "same CMYK twice, then another|0.1 0.2 0.3 0.4 k $(band 0) f $(band 10) f 0 0 0 1 k $(band 20) f"
  "rgb:one RGB component at a time|0.2 0.4 0.6 rg $(band 0) f 0.2 0.4 0.8 rg $(band 10) f 0.2 0.8 0.8 rg $(band 20) f 0.8 0.8 0.8 rg $(band 30) f"
  "rgb:one CMYK component at a time|0 0 0 0 k $(band 0) f 0 0 0 0.5 k $(band 10) f 0 0 0.5 0.5 k $(band 20) f 0 0.5 0.5 0.5 k $(band 30) f 0.5 0.5 0.5 0.5 k $(band 40) f"
)
i=0
for c in "${cases[@]}"; do
  name=${c%%|*} ops=${c#*|} dev=gray out=p$i.pgm
  case $name in rgb:*) name=${name#rgb:} dev=rgb out=p$i.ppm ;; esac
  echo "== $name"
  page p$i.pdf "$ops" \
    "/ExtGState << /T << /TR $INV >> >> /Shading << /S $SH >> /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /X 5 0 R >>" \
    "" "obj 5
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>
stream
0.9 g 0 10 100 5 re f
endstream"
  $dev $out p$i.pdf; pixels $out 50,95 50,85 50,75 50,65 50,55 50,45
  i=$((i + 1))
done
echo "== DefaultGray a CalGray space: the first gray fill is converted"
page d.pdf "0.5 g $(band 0) f $(band 10) f 0.5 G 10 w 0 25 m 100 25 l S" "/ColorSpace << /DefaultGray $CAL >>"
gray d.pgm d.pdf; pixels d.pgm 50,95 50,85 50,75
echo "== DefaultRGB a CalRGB space"
page e.pdf "0.5 0.5 0.5 rg $(band 0) f $(band 10) f" "/ColorSpace << /DefaultRGB $CALRGB >>"
rgb e.ppm e.pdf; pixels e.ppm 50,95 50,85
