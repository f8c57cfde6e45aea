# Finding and reading the cross-reference sections.
. "$CASES/lib.sh"
# two.pdf: object 4 is defined in the first section and again in an update.
two() {
  mk "$1" <<DESC
$2
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>
obj 4
(old four)
update
obj 4
(new four)
obj 5
(five)
DESC
}

echo "== an update: the newest definition wins, the older section gives the rest"
two u.pdf
probe u.pdf "pdfprobe 4 0 resolveR = 5 0 resolveR = 3 0 resolveR /Type get ="
echo "== the newest trailer holds only Prev: Root and Size come from the older one"
two p.pdf
edit p.pdf "d[:d.rfind(b'trailer')] + (lambda t: b'trailer\n<< ' + t[t.find(b'/Prev'):t.find(b'>>')].ljust(t.find(b'>>') - 3) + t[t.find(b'>>'):])(d[d.rfind(b'trailer') + 8:])"
grep -a '^<< /Prev' p.pdf | tr -s ' '
probe p.pdf "pdfprobe Trailer /Root oget /Type get = Trailer /Size get = 4 0 resolveR ="
echo "== two sections naming each other in Prev: one warning, both resolve"
two loop.pdf prevloop
probe loop.pdf "pdfprobe 4 0 resolveR = 3 0 resolveR /Type get ="
echo "== %%EOF, a line end and 40 KB of zeros: the second search finds it"
one z.pdf "tail zeros 40000"
wc -c < z.pdf
show -dNODISPLAY -dBATCH -dNOPAUSE z.pdf
echo "== startxref and its position on one line"
two s.pdf
edit s.pdf "d[:d.rfind(b'startxref')] + d[d.rfind(b'startxref'):].replace(b'startxref\n', b'startxref ', 1)"
tail -c 22 s.pdf; echo
probe s.pdf "pdfprobe 4 0 resolveR ="
echo "== the trailer's >> and startxref on one line"
two t.pdf
edit t.pdf "d[:d.rfind(b'>>\nstartxref')] + b'>> startxref' + d[d.rfind(b'>>\nstartxref') + 12:]"
probe t.pdf "pdfprobe 4 0 resolveR ="
echo "== an entry 0000000000 00000 n is free"
two f.pdf
edit f.pdf "(lambda i: d[:i] + b'0000000000 00000 n' + d[i + 18:])(d.rfind(b'00000 n', 0, d.rfind(b'trailer')) - 11)"
probe f.pdf "pdfprobe 5 0 resolveR =="
echo "== entries of 19 bytes"
one e.pdf "pad 600"
edit e.pdf "d[:d.find(b'xref')] + d[d.find(b'xref'):].replace(b' \n', b'\n')"
show -dNODISPLAY -dBATCH -dNOPAUSE e.pdf
echo "== an offset ten bytes early: the check rebuilds the tables, NoVerifyXref keeps the bad entry"
two o.pdf "shift 5 -10"
show -dNODISPLAY -dBATCH -dNOPAUSE o.pdf
probe o.pdf "pdfprobe 4 0 resolveR = 5 0 resolveR =" -dNoVerifyXref
