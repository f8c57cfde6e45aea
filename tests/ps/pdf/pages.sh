# The page range of a three-page document.
. "$CASES/lib.sh"
three t.pdf
echo "== all pages"
show -dNODISPLAY -dBATCH -dNOPAUSE t.pdf
echo "== -dFirstPage=5: nothing is processed"
show -dNODISPLAY -dBATCH -dNOPAUSE -dFirstPage=5 t.pdf
echo "== -dLastPage=100: pages 1 to 3"
show -dNODISPLAY -dBATCH -dNOPAUSE -dLastPage=100 t.pdf
echo "== -dFirstPage=2 -dLastPage=2"
show -dNODISPLAY -dBATCH -dNOPAUSE -dFirstPage=2 -dLastPage=2 t.pdf
echo "== -q: no progress lines"
show -q -dNODISPLAY -dBATCH -dNOPAUSE t.pdf
echo "== three pages written, the third one turned"
show -q -dBATCH -dNOPAUSE -r36 -sDEVICE=pgmraw -sOutputFile=p%d.pgm t.pdf
pgmhead p1.pgm p2.pgm p3.pgm
