# The repair notice at the end of a document, with the producer's name (a
# UTF-16 name by the low byte of each character); a document embedding two
# PDF documents and a text file runs the two documents, not its own page.
. "$CASES/lib.sh"
for producer in "(plain producer)" "<FEFF00410042>"; do
  one p.pdf "pad 600
tail \n\n\n\n\n\n\n\n\n\n" "trailer /Info << /Producer $producer >>"
  show -dNODISPLAY -dBATCH -dNOPAUSE p.pdf
done
echo "== a portfolio"
sized() {  # an embedded document of $1 by $1 points
  mk e.pdf <<DESC
pad 500
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 $1 $1] >>
DESC
  cat e.pdf
}
{
  echo "obj 1"
  echo "<< /Type /Catalog /Pages 2 0 R /Collection << >> /Names << /EmbeddedFiles << /Names [(a) 4 0 R (t) 6 0 R (b) 8 0 R] >> >> >>"
  echo "obj 2"
  echo "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
  echo "obj 3"
  echo "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 500] >>"
  echo "obj 4"; echo "<< /EF << /F 5 0 R >> >>"
  echo "obj 5"; echo "<< >>"; echo "stream"; sized 100; echo "endstream"
  echo "obj 6"; echo "<< /EF << /F 7 0 R >> >>"
  echo "obj 7"; echo "<< >>"; echo "stream"; echo "just text"; echo "endstream"
  echo "obj 8"; echo "<< /EF << /F 9 0 R >> >>"
  echo "obj 9"; echo "<< >>"; echo "stream"; sized 200; echo "endstream"
} > folio.desc
mk folio.pdf < folio.desc
mkdir tmp
TMPDIR=$PWD/tmp show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=f%d.pgm folio.pdf
pgmhead f1.pgm f2.pgm
ls tmp | wc -l
