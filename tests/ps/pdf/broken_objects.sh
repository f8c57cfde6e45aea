# Broken objects that other readers take as far as they go, object streams
# that cannot be read as a whole or decode to far more than the file holds,
# and the page tree read at open without reading the pages themselves. Each
# file has two pages of 100 x 100 points, page 1 a diagonal; the broken part
# is reported and the pages are drawn.
. "$CASES/lib.sh"
# doc OUT.pdf CATALOG PAGE2 [MORE] [HEAD]: the catalog's and page 2's text as
# written (raw, with their own end), MORE the objects after them.
doc() {
  mk "$1" <<DESC
$5
obj 1 0 raw
$2
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 4 0 raw
$3
obj 5
<< >>
stream
0 0 m 100 100 l S
endstream
$4
DESC
}
C='<< /Type /Catalog /Pages 2 0 R >>
endobj'
P='/Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R'
# run FILE: qm on the file; its exit status, the pages written with their
# ink (pages that differ from page 1 are named), and the messages without
# the repair notice.
run() {
  rm -f p-*.pgm
  timeout 120 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r20 -sOutputFile=p-%d.pgm "$1" >out.txt 2>&1
  local rc=$? differ=
  for p in p-*.pgm; do [ -e "$p" ] && ! cmp -s "$p" p-1.pgm && differ="$differ $p"; done
  echo "exit $rc pages $(ls p-*.pgm 2>/dev/null | wc -l)${differ:+, differing from page 1:$differ}"
  grep -a -e '^Error' -e '^   \*\*\*\*' out.txt | grep -a -v -e 'This file had errors' -e 'Please notify' \
    -e 'file that it does not' -e 'specification\.' | sort | uniq -c
}

echo "== page 2 ends in text the scanner refuses: its dictionaries are closed there"
doc a.pdf "$C" "<< $P /Resources << /ExtGState << >> >> >h
endobj"
run a.pdf
echo "== page 2's endobj misspelt into an unknown word: the page is read as one value"
doc b.pdf "$C" "<< $P >>
e+dobj"
run b.pdf
echo "== page 2 has a key without a value: the key is dropped"
doc c.pdf "$C" "<< $P /Rotate >>
endobj"
run c.pdf
echo "== a brace inside the catalog's Type: stepped over, its Pages kept"
doc d.pdf "<< /Type /Cata}og /Pages 2 0 R >>
endobj" "<< $P >>
endobj"
run d.pdf
echo "== a word in place of the catalog's Type value: it stands as null, the Pages after it kept"
doc d1.pdf "<< /Type 8Catalog /Pages 2 0 R >>
endobj" "<< $P >>
endobj"
run d1.pdf
echo "== page 2's content stream has a key run into its Length: not taken as a plain dictionary, the page skipped"
doc d2.pdf "$C" "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>
endobj" "obj 6 0 raw
<< /Length17 >>
stream
0 0 m 100 0 l S
endstream
endobj"
run d2.pdf

echo "== page 2's content stream (page 1's diagonal) ends in a misspelt endobj that takes it: read again, with its data"
doc d3.pdf "$C" "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>
endobj" "obj 6 0 raw
<< /Length 17 >>
stream
0 0 m 100 100 l S
endstream
endqbj
obj 7
<< >>"
run d3.pdf

echo "== page 2's content stream has its keyword misspelt: taken as an empty stream, page 2 drawn blank"
doc d4.pdf "$C" "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>
endobj" "obj 6 0 raw
<< /Length 17 >>
st9eam
0 0 m 100 100 l S
endstream
endobj"
run d4.pdf

echo "== an object stream whose first object closes a bracket it did not open: read object by object"
mk e.pdf <<'DESC'
xref stream
obj 1
<< /Type /Catalog /Pages 2 0 R /Odd 6 0 R >>
obj 6
in 7
[ 1 2 ] ]
obj 2
in 7
<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>
obj 3
in 7
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 4
in 7
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 5
<< >>
stream
0 0 m 100 100 l S
endstream
obj 7
objstm 7
DESC
run e.pdf
probe e.pdf "pdfprobe Trailer /Root oget /Odd oget == 2 0 resolveR /Count get ="

echo "== an object stream that decodes to 5 MB from a file of some KB: not read, its objects null"
{
  echo "xref stream"
  echo "obj 1"; echo "<< /Type /Catalog /Pages 2 0 R >>"
  echo "obj 2"; echo "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"
  echo "obj 3"; echo "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>"
  echo "obj 4"; echo "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R /Resources << /Big 100 0 R >> >>"
  echo "obj 5"; echo "<< >>"; echo "stream"; echo "0 0 m 100 100 l S"; echo "endstream"
  python3 -c "
z = '0 ' * 2000
for i in range(1300):
    print('obj %d' % (100 + i)); print('in 50'); print('[' + z + ']')
"
  echo "obj 50"; echo "objstm 50"
} | mk f.pdf
echo "file of $(($(wc -c < f.pdf) / 1024)) KB"
run f.pdf
probe f.pdf "pdfprobe 100 0 resolveR == 3 0 resolveR /Type get ="

echo "== pages in object streams: opening checks the tree without reading the pages in"
cat > tree.desc <<'DESC'
xref stream
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
in 7
<< /Type /Pages /Kids [8 0 R 4 0 R] /Count 2 >>
obj 8
in 7
<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>
obj 3
in 7
<< /Type /Page /Parent 8 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 4
in 9
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 5
<< >>
stream
0 0 m 100 100 l S
endstream
obj 7
objstm 7
obj 9
objstm 9
DESC
mk g.pdf < tree.desc
run g.pdf
probe g.pdf "pdfprobe [ 3 resolved? { pop true } { false } ifelse 4 resolved? { pop true } { false } ifelse ] == 2 pdfgetpage /Type get = 4 resolved? { pop true } { false } ifelse ="
echo "== the same tree with a loop through the kid kept in the second stream: still refused at open"
sed -e 's|/Kids \[8 0 R 4 0 R\] /Count 2|/Kids [8 0 R] /Count 2|' \
    -e 's|/Kids \[3 0 R\] /Count 1|/Kids [3 0 R 4 0 R] /Count 2|' \
    -e 's|<< /Type /Page /Parent 2 0 R /MediaBox \[0 0 100 100\] /Contents 5 0 R >>|<< /Type /Pages /Parent 2 0 R /Kids [8 0 R] /Count 1 >>|' tree.desc | mk h.pdf
run h.pdf

# Encrypted copies (qpdf, empty user password) of a file whose page 2 has its
# own content stream (page 1's diagonal), marked /Page2 so that it can be
# found and broken after the encryption.
doc plainenc.pdf "$C" "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>
endobj" "obj 6
<< /Page2 true >>
stream
0 0 m 100 100 l S
endstream
obj 7
(seven)"
# broken FILE PYTHON: applies the change, given the bytes d and the offset i
# of page 2's content stream, to FILE.
broken() { edit "$1" "(lambda i: $2)(d.index(b'/Page2 true'))"; }
for e in "128 --use-aes=n --force-V4" "128 --use-aes=y"; do
  echo "== encrypted ($e): page 2's content stream ends in a misspelt endobj: read again, decrypted, page 2 drawn as page 1"
  qpdf --allow-weak-crypto --static-id --static-aes-iv --object-streams=disable plainenc.pdf en.pdf --encrypt "" o $e --
  broken en.pdf "d[:i] + d[i:].replace(b'endstream\nendobj', b'endstream\nendcbj', 1)"
  grep -a -c endcbj en.pdf
  run en.pdf
  echo "== encrypted ($e): page 2's content stream keyword run into its data: taken as empty, page 2 drawn blank"
  qpdf --allow-weak-crypto --static-id --static-aes-iv --object-streams=disable plainenc.pdf en.pdf --encrypt "" o $e --
  broken en.pdf "d[:i] + d[i:].replace(b'stream\n', b'streamz', 1)"
  run en.pdf | LC_ALL=C sed "s/Unknown operator: 'streamz.*/Unknown operator: 'streamz.../"
done

echo "== an object that cannot be read (an empty dictionary whose endobj is misspelt): the error leaves the stack, the file position and the object as they were, so a second reading fails the same way"
doc i.pdf "<< /Type /Catalog /Pages 2 0 R /Odd 6 0 R >>
endobj" "<< $P >>
endobj" "obj 6 0 raw
<< >>
endcbj
obj 7
(seven)"
probe i.pdf "pdfprobe count /cnt0 exch def /pos0 PDFfile fileposition def
  { 6 0 resolveR } stopped = count cnt0 sub = PDFfile fileposition pos0 sub = PDFresolving 6 known =
  { 6 0 resolveR } stopped = count cnt0 sub = \$error /errorname get ="

echo "== a file whose startxref is broken is rebuilt from its object headers: its lines leave nothing on the stack"
doc j.pdf "$C" "<< $P >>
endobj"
edit j.pdf "d.replace(b'startxref\n', b'startxref\n9')"
probe j.pdf "count /cnt0 exch def pdfprobe count cnt0 sub = 2 0 resolveR /Count get ="
