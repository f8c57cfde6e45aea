# Damaged cross-reference data: the scan for object headers and the trailer
# search repair the file, or the open fails with a PostScript error.
. "$CASES/lib.sh"
# doc OUT [DIRECTIVES]: strings, a nested array and a plain stream.
doc() {
  mk "$1" <<DESC
$2
obj 1
<< /Type /Catalog /Pages 2 0 R /Names 4 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>
obj 4
[(four) (vier) [6 0 R]]
obj 5
<< >>
stream
0 0 m 10 10 l S
1 1 m 5 5 l S
endstream
obj 6
(six)
DESC
}
run() { show -dNODISPLAY -dBATCH -dNOPAUSE "$@"; }

echo "== CRLF line ends converted to LF: every offset wrong, every object found"
doc crlf.pdf "eol crlf"
edit crlf.pdf "d.replace(b'\r\n', b'\n')"
probe crlf.pdf "pdfprobe pdfwalk" > lf.txt
doc plain.pdf
probe plain.pdf "pdfprobe pdfwalk" > plain.txt
grep -v '^E:' lf.txt | diff - plain.txt && echo "same objects as the intact file"
grep '^E:' lf.txt
run crlf.pdf
echo "== object 6 defined twice: the later one, with the matching-numbers warning"
doc twice.pdf
edit twice.pdf "d.replace(b'xref', b'6 0 obj\n(later six)\nendobj\nxref', 1).replace(b'startxref', b'startxrex')"
probe twice.pdf "pdfprobe 6 0 resolveR ="
echo "== an offset ten bytes early: the check rebuilds, the object resolves"
doc early.pdf "shift 6 -10"
probe early.pdf "pdfprobe 6 0 resolveR = 4 0 resolveR 0 get ="
echo "== a header after endobj on one line is not found"
doc joined.pdf
edit joined.pdf "d.replace(b'endobj\n6 0 obj', b'endobj 6 0 obj').replace(b'startxref', b'startxrex')"
probe joined.pdf "pdfprobe 6 0 resolveR == 4 0 resolveR 1 get ="
echo "== a header in 2000 bytes of garbage after the last %%EOF is not found"
doc garbage.pdf "shift 3 5"
edit garbage.pdf "d + b'x' * 990 + b'\n6 0 obj\n(garbage six)\nendobj\n' + b'y' * 982"
tail -c 2000 garbage.pdf | wc -c
probe garbage.pdf "pdfprobe 6 0 resolveR ="
echo "== a linearized copy whose head table is damaged: the trailer after the head table"
doc lin0.pdf "trailer /Info << /Producer (mkpdf) >>"
qpdf --linearize --static-id lin0.pdf lin.pdf
edit lin.pdf "(lambda i: d[:i] + d[i:].replace(b' n', b' x', 1))(d.find(b'xref'))"
probe lin.pdf "pdfprobe Trailer /Info oget /Producer get = Trailer /Prev known = Trailer /Root oget /Names oget 0 get = pdfpagecount ="
echo "== no trailer anywhere: the open fails"
doc notrailer.pdf
edit notrailer.pdf "d.replace(b'trailer', b'trailex').replace(b'startxref', b'startxrex')"
run notrailer.pdf
echo "== debugging listing of the rebuilt entries"
probe crlf.pdf "pdfprobe print_xref" | grep -v '^E:'

echo "== cut at many points and mutated bytes: repaired or a PostScript error"
doc seed.pdf
python3 - <<'PY'
import random
d = open('seed.pdf', 'rb').read()
rnd = random.Random(79)
cases = [d[:n] for n in range(40, len(d), 37)]
for _ in range(24):
    b = bytearray(d)
    for _ in range(rnd.randint(1, 6)):
        b[rnd.randrange(len(b))] = rnd.choice(b'0123456789 \n\r<>[]()/%objendxreftrailer\x00\xff')
    cases.append(bytes(b))
for i, c in enumerate(cases):
    open('m%02d.pdf' % i, 'wb').write(c)
print(len(cases), 'files')
PY
bad=0
for f in m*.pdf; do
  timeout 20 "$QM" -q -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -sPDFFILE=$f "$CASES/probe.ps" \
    -c "{ pdfprobe pdfwalk } stopped pop" > o.txt 2>&1
  rc=$?
  if [ $rc -gt 1 ] || grep -q -e Sanitizer -e 'runtime error' o.txt; then echo "$f: exit $rc"; cat o.txt; bad=1; fi
done
[ $bad = 0 ] && echo "no crash, hang or sanitizer report"
