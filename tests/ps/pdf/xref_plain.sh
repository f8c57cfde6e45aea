# Classic cross-reference tables of the plain form are read and checked
# natively; every other table goes through the PostScript reader. Each table
# below is read as the open reads it and then again by the PostScript reader
# alone (.readorigxref on fresh tables): the two must fill the object tables
# alike, entry for entry (location, its executable bit, stream number and
# generation, and the kind of the generation table). "native" says whether
# the table has the plain form.
. "$CASES/lib.sh"
# doc OUT.pdf [HEAD] [GEN]: the page of lib.sh's one, with objects 4 (of
# generation GEN), 7 and 9 after it.
doc() {
  one "$1" "${2:-}" "obj 4 ${3:-}
<< >>
stream
0 0 50 50 re f
endstream
obj 7
(seven)
obj 9
(nine)"
}
# retable FILE [EOL]: the file's table rewritten as one subsection "0 10"
# (free entries for 0, 5, 6 and 8) from where the objects now stand, and
# startxref following it.
retable() {
  python3 - "$1" "${2:-lf}" <<'PY'
import re, sys
p = sys.argv[1]; d = open(p, 'rb').read(); end = b'\r\n' if sys.argv[2] == 'crlf' else b' \n'
x = d.rindex(b'\nxref') + 1
body, trailer = d[:x], d[d.rindex(b'trailer'):d.rindex(b'startxref')]
t = b'xref\n0 10\n'
for n in range(10):
    m = re.search(rb'\n%d\s+(\d+)\s+(%%note\n)?obj' % n, body) if n else None
    t += (b'%010d %05d n' % (m.start() + 1, int(m.group(1))) if m else b'0000000000 65535 f') + end
open(p, 'wb').write(body + t + trailer + b'startxref\n%d\n%%%%EOF\n' % x)
PY
}
# The tables as a string: per entry location, executable, stream, generation.
compare='
/pp_dump
 { mark 1 1 Objects llength 1 sub
    { dup Objects exch lget dup xcheck 3 -1 roll dup ObjectStream exch lget exch Generations exch lget }
   for Generations 0 get type counttomark array astore exch pop
 } def
/pp_same
 { 2 copy length exch length eq
    { true 0 1 3 index length 1 sub { 3 index 1 index get exch 3 index exch get eq and } for }
    { false } ifelse
   3 1 roll pop pop
 } def
PDFFILE (r) file pdfdict begin pdfopenfile begin pp_dump
% the newest section again, by the PostScript reader alone
initPDFobjects
PDFfile findxref PDFoffset add setfileposition PDFfile 4 string readstring pop pop
(native ) print PDFfile PDFfilelen .pdfxrefscan dup =only { pop } if ( ) print
.readorigxref pop pp_dump
(entries ) print dup length 1 sub 4 idiv =only
( in use ) print 0 3 4 3 index length 2 sub { 2 index exch get 0 ne { 1 add } if } for =only
( same ) print pp_same =
3 0 resolveR /Type get =only ( ) print 7 0 resolveR =only ( ) print 9 0 resolveR =
'
# table NAME EDIT: a variant of the table, made by a Python expression on its bytes d.
table() {
  echo "== $1"
  doc "$1.pdf" "${3:-}" "${4:-}"
  retable "$1.pdf" "${5:-}"
  [ -n "$2" ] && edit "$1.pdf" "$2"
  probe "$1.pdf" "$compare"
}
xr="d[:d.rindex(b'\nxref') + 1]"     # the file before the table
tb="d[d.rindex(b'\nxref') + 1:]"     # the table and what follows
table "plain, line feed entries" ""
table "carriage return and line feed entries" "" "eol crlf" "" crlf
table "entries ending in a blank and a carriage return" "$xr + $tb.replace(b' n \n', b' n \r').replace(b' f \n', b' f \r')"
table "blanks after the subsection count, a lone carriage return ending the header" \
  "$xr + $tb.replace(b'xref\n0 10\n', b'xref\n0 10   \r', 1)"
table "the keyword trailer glued to the dictionary" "$xr + $tb.replace(b'trailer\n<<', b'trailer<<', 1)"
table "three subsections, the last listing object 7 again at a wrong offset (the first listing wins)" \
  "$xr + (lambda t: t[:5] + b'0 5\n' + t[10:110] + b'5 5\n' + t[110:210] + b'7 1\n0000000001 00000 n \n' + t[210:])($tb)"
table "a generation of 3" "" "" 3
table "a generation of 300: the generations become an array" "" "" 300
echo "== a subsection count beyond the file: the PostScript reader reports it and rebuilds"
doc big.pdf; retable big.pdf
edit big.pdf "$xr + $tb.replace(b'xref\n0 10\n', b'xref\n0 99999\n', 1)"
probe big.pdf "pdfprobe 7 0 resolveR = 9 0 resolveR ="

echo "== a negative offset is an entry outside the file: the tables are rebuilt and the page shown"
doc neg.pdf
edit neg.pdf "$xr + (lambda t: t.replace(t[t.index(b'\n', 5) + 1 + 3 * 20:][:10], b'-000000001', 1))($tb)"
show -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r10 -sOutputFile=neg.pgm neg.pdf
head -c 2 neg.pgm; echo
echo "== object headers the PostScript check confirms (a comment before obj, blanks and a tab) keep the tables"
doc hdr.pdf
edit hdr.pdf "d.replace(b'\\n4 0 obj', b'\\n4 0 %note\\nobj', 1).replace(b'\\n7 0 obj', b'\\n7  0\\tobj', 1)"
retable hdr.pdf
probe hdr.pdf "pdfprobe 4 0 resolveR /Length oget = 7 0 resolveR = Repaired ="
echo "== an object header with another generation: the tables are rebuilt"
doc gen.pdf
edit gen.pdf "d.replace(b'\n9 0 obj', b'\n9 1 obj', 1)"
probe gen.pdf "pdfprobe 9 0 resolveR = Repaired ="
echo "== the operators refuse tables not as the reader makes them (an error or false, never a stray store)"
pos=$(python3 -c "import sys; print(open('gen.pdf', 'rb').read().rindex(b'\\nxref') + 5)")
show -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -c "
/f (gen.pdf) (r) file def f $pos setfileposition
/full { 512 array } def
/try { mark exch { exec } stopped { \$error /errorname get =only } { (ok) print counttomark 0 gt { (: ) print dup =only } if } ifelse
       cleartomark ( ) print } def
{ f 1000 [ 1 array 1 array ] [ (a) (b) ] [ 1 array 1 array ] .pdfxrefstore } try
{ f 1000 [ full full ] [ 512 string 1 string ] [ full full ] .pdfxrefstore } try
{ f 1000 [ full ] [ 512 string readonly ] [ full ] .pdfxrefstore } try
{ f 0 1000 [ full ] [ 511 string ] [ full ] 1 .pdfxrefverify } try
{ f 0 1000 [ full ] [ 512 array ] [ full ] 1 .pdfxrefverify } try
{ 3 0 f 0 1000 [ 5 array ] [ 3 array ] [ 5 array ] .pdfxrefleaf } try
{ (x) 0 f 0 1000 [ full ] [ 512 string ] [ full ] .pdfxrefleaf } try
{ f (x) .pdfxrefscan } try
() =
"
