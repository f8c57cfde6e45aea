# Images and bitmaps as the reader decodes them. 72 dpi, gray: ten white
# gray samples (inverted to ten zero bytes) go out PackBits, two bytes;
# three distinct samples raw; an image mask with Decode [1 0] is not
# inverted, with [0 1] it is; a 1 x 1 image mask is a polygon and its data
# unused; an interpolated image; a quarter-turned image keeps its corners;
# an RGB image; a gray image with another Decode is rendered by the library;
# an image whose data ends after one row gets its missing rows before the
# image's end command.
# 24 bits: the colour job start, a red fill and an RGB image. Glyph bitmaps without FontDL: each
# raster block holds its rows padded to whole multiples of 4 bytes.
# The glyph bits are the interpreter's own renderer's (DisableFAPI).
list() { python3 "$CASES/../../tools/lips.py" "$1" --body | grep -v '^p402\|^p10\|^P(\|^(empty)\|^P)\|^PC10\|^PF00'; }
cat >i.ps <<'PS'
gsave 100 100 translate 10 1 scale 10 1 8 [10 0 0 1 0 0] <ffffffffffffffffffff> image grestore
gsave 100 120 translate 3 1 scale 3 1 8 [3 0 0 1 0 0] <102030> image grestore
gsave 100 140 translate 8 2 scale 8 2 true [8 0 0 2 0 0] <f00f> imagemask grestore
gsave 100 160 translate 8 2 scale 8 2 false [8 0 0 2 0 0] <f00f> imagemask grestore
gsave 100 180 translate 1 1 true [1 0 0 1 0 0] <80> imagemask grestore
gsave 100 200 translate 4 4 scale
  << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1] /Interpolate true
     /ImageMatrix [2 0 0 2 0 0] /DataSource <00ff00ff> >> image grestore
gsave 100 220 translate 90 rotate 4 2 scale 4 2 8 [4 0 0 2 0 0] <0011223344556677> image grestore
gsave /DeviceRGB setcolorspace 100 240 translate 2 1 scale
  2 1 8 [2 0 0 1 0 0] <ff000000ff00> false 3 colorimage grestore
gsave 100 260 translate 2 1 scale
  << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 0.5]
     /ImageMatrix [2 0 0 1 0 0] /DataSource <00ff> >> image grestore
/once true def
gsave 100 280 translate 4 3 scale
  4 3 8 [4 0 0 3 0 0] { once { /once false def <00112233> } { () } ifelse } image grestore
showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r72 -o g.prn i.ps; echo "gray: exit $?"
list g.prn
cat >c.ps <<'PS'
1 0 0 setrgbcolor 0 0 10 10 rectfill
gsave /DeviceRGB setcolorspace 100 240 translate 2 1 scale
  2 1 8 [2 0 0 1 0 0] <ff000000ff00> false 3 colorimage grestore
showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r72 -dBitsPerPixel=24 -o c.prn c.ps; echo "24 bits: exit $?"
python3 "$CASES/../../tools/lips.py" c.prn | grep '^DCS 41\|^CSI 1"p\|^!1'
list c.prn
cat >t.ps <<'PS'
/Times-Roman findfont 10 scalefont setfont 100 600 moveto (Hg_) show showpage
PS
"$QM" -q -dDisableFAPI=true -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -o t.prn t.ps; echo "glyph rasters: exit $?"
PYTHONPATH="$CASES/../../tools" python3 - t.prn <<'PY'
import sys, lips
toks = lips.read(open(sys.argv[1], 'rb').read())
for i, t in enumerate(toks):
    if t[0] == 'V' and t[1] == '}P':
        h, w = t[2][4], t[2][5]
        data = toks[i + 2][2]
        print('%d x %d: %d bytes, %d expected' % (w, h, len(data), ((w + 7) // 8 + 3) // 4 * 4 * h))
PY
