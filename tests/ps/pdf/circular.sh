# Circular references among resource dictionaries are reported once per
# document, not on every page that shares them: a three-page document whose
# pages inherit one looping resource dictionary, the same document twice in
# one run (once each), and a document whose loop is met only on its last page.
. "$CASES/lib.sh"
# doc OUT.pdf RES1 RES2 RES3: three pages with the given Resources entries;
# object 4 is a resource dictionary whose form F lists it as its own.
doc() {
  mk "$1" <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R $2 >>
obj 6
<< /Type /Page /Parent 2 0 R $3 >>
obj 7
<< /Type /Page /Parent 2 0 R $4 >>
obj 4
<< /XObject << /F 5 0 R >> >>
obj 5
<< /Subtype /Form /BBox [0 0 100 100] /Resources 4 0 R >>
stream
0 0 10 10 re f
endstream
DESC
}
loop="/Resources 4 0 R"
echo "== three pages share the loop"
doc a.pdf "$loop" "$loop" "$loop"
show -dBATCH -dNOPAUSE -sDEVICE=pgmraw -sOutputFile=a%d.pgm a.pdf
echo "== the same document twice in one run"
show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -sOutputFile=/dev/null a.pdf a.pdf
echo "== only the last page meets the loop"
doc b.pdf "" "" "$loop"
show -dBATCH -dNOPAUSE -sDEVICE=pgmraw -sOutputFile=b%d.pgm b.pdf
