# One broken object does not take the document: each file has a sound
# first page and a second page with one broken or hostile part. The broken
# part is reported and skipped (the second page drawn without it, or the
# page skipped when it cannot be set up), and the document goes on; a loop
# in the page tree still ends the document.
. "$CASES/lib.sh"
# two OUT.pdf PAGE2 [MORE] [HEAD]: page 1 draws a diagonal; PAGE2 is the
# second page's dictionary, MORE the objects after them.
two() {
  mk "$1" <<DESC
$4
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>
obj 4
$2
obj 5
<< >>
stream
0 0 m 100 100 l S
endstream
$3
DESC
}
P='/Type /Page /Parent 2 0 R /MediaBox [0 0 100 100]'
# run FILE: qm on the file; its exit status, the pages written, the messages
# without the repair notice.
run() {
  rm -f p-*.pgm
  timeout 120 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r20 -sOutputFile=p-%d.pgm "$1" >out.txt 2>&1
  echo "exit $? pages $(ls p-*.pgm 2>/dev/null | wc -l)"
  grep -a -e '^Error' -e '^   \*\*\*\*' out.txt | grep -v -e 'This file had errors' -e 'Please notify' \
    -e 'file that it does not' -e 'specification\.' -e 'will attempt to recover' -e 'has been damaged' \
    -e 'by a problem while' | sort | uniq -c
}
echo "== a /Contents array that contains itself"
two a.pdf "<< $P /Contents 6 0 R >>" "obj 6
[5 0 R 6 0 R]"
run a.pdf
echo "== a /Length that is a reference to its own object"
two b.pdf "<< $P /Contents 6 0 R >>" "obj 6
<< /Length 6 0 R >>
stream length=6_0_R
0 0 m 50 50 l S
endstream"
run b.pdf
echo "== /Rotate and /CropBox objects that refer to each other"
two c.pdf "<< $P /Rotate 6 0 R /CropBox 7 0 R /Contents 5 0 R >>" "obj 6
7 0 R
obj 7
6 0 R"
run c.pdf
echo "== a MediaBox of 14,400,000 units, then of 1e38"
two d.pdf "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400000 14400000] /Contents 5 0 R >>"
run d.pdf
two e.pdf "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100000000000000000000000000000000000000 100] /Contents 5 0 R >>"
run e.pdf
echo "== a soft mask that refers back to its own group"
two f.pdf "<< $P /Contents 8 0 R /Resources << /ExtGState << /G 6 0 R >> /XObject << /X 7 0 R >> >> >>" "obj 6
<< /Type /ExtGState /SMask << /S /Luminosity /G 7 0 R >> >>
obj 7
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << /ExtGState << /G 6 0 R >> >> >>
stream
/G gs 0 0 50 50 re f
endstream
obj 8
<< >>
stream
/G gs /X Do 10 10 20 20 re f
endstream"
run f.pdf
echo "== every cross-reference offset past the end of the file: the rebuild"
two g.pdf "<< $P /Contents 5 0 R >>"
edit g.pdf "__import__('re').sub(rb'(\d{10}) (\d{5}) n', lambda m: b'%010d %s n' % (int(m.group(1)) + 9000000, m.group(2)), d)"
run g.pdf
echo "== an object stream that contains itself, and two that contain each other"
two h.pdf "in 7
<< $P /Contents 5 0 R >>" "obj 7
in 7
objstm 7" "xref stream"
run h.pdf
two i.pdf "in 7
<< $P /Contents 5 0 R >>" "obj 7
in 8
objstm 7
obj 8
in 7
objstm 8" "xref stream"
run i.pdf
# big OUT KIND: the files too large to describe by hand.
big() {
  PYTHONPATH="$CASES/../../tools" python3 - "$@" <<'PY'
import sys
from pdfobjs import pdf_bytes
out, kind = sys.argv[1:3]
o = {1: b'<< /Type /Catalog /Pages 2 0 R >>', 2: b'<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>',
     3: b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>',
     5: b'<< /Length 17 >>\nstream\n0 0 m 100 100 l S\nendstream'}
if kind == 'pages':
    # page 2 at the foot of a chain of 20,000 Pages nodes
    n = 20000
    o[2] = b'<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 2 >>'
    for i in range(n):
        o[10 + i] = b'<< /Type /Pages /Parent %d 0 R /Kids [%d 0 R] /Count 1 >>' % (
            2 if i == 0 else 9 + i, 11 + i if i < n - 1 else 4)
    o[4] = b'<< /Type /Page /Parent %d 0 R /MediaBox [0 0 100 100] /Contents 5 0 R >>' % (9 + n)
elif kind == 'forms':
    # 3,000 forms, each drawing the next, then a square after them
    n = 3000
    o[4] = (b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R'
            b' /Resources << /XObject << /X 10 0 R >> >> >>')
    o[6] = b'<< /Length 22 >>\nstream\n/X Do 60 60 30 30 re f\nendstream'
    for i in range(n):
        body = b'/X Do' if i < n - 1 else b'0 0 50 50 re f'
        res = b' /Resources << /XObject << /X %d 0 R >> >>' % (11 + i) if i < n - 1 else b''
        o[10 + i] = (b'<< /Type /XObject /Subtype /Form /BBox [0 0 100 100]%s /Length %d >>\nstream\n%s\nendstream'
                     % (res, len(body), body))
elif kind == 'annots':
    # 100,000 annotations
    o[4] = b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R /Annots 6 0 R >>'
    o[6] = b'[' + b' '.join(b'7 0 R' for _ in range(100000)) + b']'
    o[7] = b'<< /Type /Annot /Subtype /Square /Rect [10 10 20 20] /C [1 0 0] >>'
open(out, 'wb').write(pdf_bytes(o))
PY
}
echo "== page 2 at the foot of a 20,000-level /Pages chain"
big j.pdf pages
run j.pdf
echo "== 3,000 nested forms: cut 100 levels down, the square after them drawn"
big k.pdf forms
run k.pdf
pgmhead p-2.pgm
echo "== 100,000 annotations on page 2: skipped, the page drawn"
big l.pdf annots
run l.pdf
# enc OUT DICT: a one-page document whose trailer names DICT as /Encrypt
# (the data are not encrypted).
enc() {
  one "$1" "" "obj 9
$2
trailer /Encrypt 9 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]"
}
Z32=$(printf '00%.0s' $(seq 32))
echo "== broken encryption dictionaries: /O and /U missing, /R 99, a short revision-5 /U"
enc n.pdf "<< /Filter /Standard /V 1 /R 2 /P -4 >>"
run n.pdf
enc o.pdf "<< /Filter /Standard /V 1 /R 99 /O <$Z32> /U <$Z32> /P -4 >>"
run o.pdf
enc p.pdf "<< /Filter /Standard /V 5 /R 5 /Length 256 /O <$Z32> /U <0011> /OE <00> /UE <00> /Perms <00> /P -4
 /CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>"
run p.pdf
echo "== a sound revision-2 dictionary with a wrong password still asks for one"
enc q.pdf "<< /Filter /Standard /V 1 /R 2 /O <$Z32> /U <$Z32> /P -4 >>"
run q.pdf
echo "== a loop in the page tree ends the document"
mk m.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>
obj 6
<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>
DESC
run m.pdf
