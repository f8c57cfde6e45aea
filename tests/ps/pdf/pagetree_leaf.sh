# The page-tree check at open passes by the leaves whose text is a
# dictionary of plain syntax without Kids (they are read when their page is
# wanted); every other kid is read at open as before, with its messages
# there.
. "$CASES/lib.sh"
# tree OUT.pdf PAGE3 PAGE4: two pages under an intermediate node (object 5).
tree() {
  mk "$1" <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [5 0 R] /Count 2 >>
obj 5
<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 4 0 R] /Count 2 >>
obj 3
$2
obj 4
$3
obj 6
<< /Length 14 >>
stream
0 0 50 50 re f
endstream
DESC
}
plain='<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100.5] /Contents 6 0 R /Annots [ ] /T (a (b) \) c) /H <0a1B> /N null /B true >>'
# read NAME PAGE3 PAGE4 [EDIT]: which objects the open has read, then both
# pages shown.
read() {
  echo "== $1"
  tree t.pdf "$2" "$3"
  [ -n "${4:-}" ] && edit t.pdf "$4"
  probe t.pdf "pdfprobe [ 2 5 3 4 ] { dup =only ( ) print resolved? { pop (read) } { (unread) } ifelse = } forall"
  show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=t%d.pgm t.pdf
  ls t*.pgm; rm -f t*.pgm
}
read "plain leaves pass unread" "$plain" "$plain"
read "a leaf with a name escape is read" "$plain" '<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100] /Contents 6 0 R /A#42 1 >>'
read "a leaf naming Kids is read (as a node without pages)" "$plain" '<< /Type /Page /Parent 5 0 R /Kids [ ] /MediaBox [0 0 100 100] /Contents 6 0 R >>'
read "a leaf with an unknown word is read at open, with its message there" "$plain" '<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100] /Contents 6 0 R /X foo >>'
read "a reference with another generation is read at open" "$plain" "$plain" \
  "d.replace(b'/Kids [3 0 R 4 0 R]', b'/Kids [3 0 R 4 1 R]', 1)"
echo "== a loop through a node is still found"
tree l.pdf "$plain" '<< /Type /Pages /Parent 5 0 R /Kids [5 0 R] /Count 1 >>'
show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=l%d.pgm l.pdf
echo "== PDFDEBUG reads every kid at open"
tree d.pdf "$plain" "$plain"
probe d.pdf "pdfprobe 3 resolved? { pop (read) } { (unread) } ifelse =" -dPDFDEBUG | tail -2
echo "== a kid made of a reference with a mark for its number: reported, the open goes on"
tree m.pdf "$plain" "$plain"
edit m.pdf "d.replace(b'/Kids [3 0 R 4 0 R]', b'/Kids [[ 0 R 4 0 R]', 1)"
show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=m%d.pgm m.pdf
