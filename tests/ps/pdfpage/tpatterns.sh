# A tiling pattern whose resources use transparency, on a PDF page: the cell
# paints a red square at opacity 0.5 (an ExtGState) over the page's blue,
# against pdftoppm at the centres of the quarters of two cells; the same
# banded; the page with -dNOTRANSPARENCY.
. "$CASES/lib.sh"
page t.pdf "0 0 1 rg 0 0 100 100 re f /Pattern cs /P1 scn 10 10 80 80 re f" "/Pattern << /P1 5 0 R >>" "" "obj 5
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /Resources << /ExtGState << /A << /ca 0.5 >> >> >> >>
stream
/A gs 1 0 0 rg 0 0 5 5 re f
endstream"
rgb q.ppm t.pdf
pdftoppm -r 72 -aa no -aaVector no t.pdf p
echo "qm:       $(pixels q.ppm 2,2 12,12 17,17 12,17 17,12 82,87 92,92)"
echo "pdftoppm: $(pixels p-1.ppm 2,2 12,12 17,17 12,17 17,12 82,87 92,92 | sed 's/^p-1/q/')"
rgb b.ppm t.pdf -dMaxBitmap=10000 -dBandHeight=7
cmp -s q.ppm b.ppm && echo "banded: the same bytes" || echo "banded: differs"
rgb n.ppm t.pdf -dNOTRANSPARENCY
echo "-dNOTRANSPARENCY: $(pixels n.ppm 2,2 12,17 17,12)"
# An uncoloured pattern (PaintType 2) whose cell paints a square at opacity
# 0.5 and one opaque, filled in red and then in green given with scn over
# the blue page: the cell's shape and alpha in the colour, against pdftoppm;
# banded the same bytes; -dNOTRANSPARENCY opaque.
page u.pdf "0 0 1 rg 0 0 100 100 re f /CS0 cs 1 0 0 /P1 scn 10 10 40 80 re f 0 1 0 /P1 scn 50 10 40 80 re f" "/ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern << /P1 5 0 R >>" "" "obj 5
<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /Resources << /ExtGState << /A << /ca 0.5 >> /B << /ca 1 >> >> >> >>
stream
/A gs 0 0 5 5 re f /B gs 5 5 5 5 re f
endstream"
pts="2,2 12,87 17,82 17,87 62,87 67,82 67,87 42,17 47,12"
rgb q.ppm u.pdf
pdftoppm -r 72 -aa no -aaVector no u.pdf p
echo "uncoloured qm:       $(pixels q.ppm $pts)"
echo "uncoloured pdftoppm: $(pixels p-1.ppm $pts | sed 's/^p-1/q/')"
rgb b.ppm u.pdf -dMaxBitmap=10000 -dBandHeight=7
cmp -s q.ppm b.ppm && echo "uncoloured banded: the same bytes" || echo "uncoloured banded: differs"
rgb n.ppm u.pdf -dNOTRANSPARENCY
echo "uncoloured -dNOTRANSPARENCY: $(pixels n.ppm $pts)"
