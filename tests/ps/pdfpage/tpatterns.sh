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
