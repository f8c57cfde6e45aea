# How run tells PDF from PostScript, and a document read from standard input.
. "$CASES/lib.sh"
echo "== blanks and newlines only: nothing runs"
printf '  \n\n \t\n' > blank.pdf
show -dNODISPLAY -dBATCH -dNOPAUSE blank.pdf
echo "== 399 bytes that begin with the PDF header: PostScript"
python3 - <<'PY'
head = b'%PDF-1.4\n(IS-PS) = flush\n%'
open('short.ps', 'wb').write(head + b'x' * (399 - len(head) - 1) + b'\n')
open('long.ps', 'wb').write(head + b'x' * (400 - len(head) - 1) + b'\n')
job = b'\x1b%-12345X@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS\n(IS-PS-TOO) = flush\n% %PDF-1.4 later\n'
open('job.ps', 'wb').write(job + b'%' + b'y' * 500 + b'\n')
PY
wc -c < short.ps
show -dNODISPLAY -dBATCH -dNOPAUSE short.ps
echo "== the same padded to 400 bytes: read as PDF, which it is not"
wc -c < long.ps
show -dNODISPLAY -dBATCH -dNOPAUSE long.ps
echo "== a printer-job line, %!PS, then %PDF- within 1023 bytes: PostScript"
show -dNODISPLAY -dBATCH -dNOPAUSE job.ps
echo "== 37 bytes before %PDF-: one warning, every object as without them"
three plain.pdf
printf 'This is 37 bytes of garbage text....\n' > pre.pdf; cat plain.pdf >> pre.pdf
head -c 37 pre.pdf | wc -c
show -dNODISPLAY -dBATCH -dNOPAUSE pre.pdf
probe plain.pdf "pdfprobe pdfwalk" > plain.walk
probe pre.pdf "pdfprobe pdfwalk" > pre.walk
diff plain.walk pre.walk && cat pre.walk
probe pre.pdf "pdfprobe PDFoffset ="

echo "== %PDF-1.3abc: the version warning, version 1.3"
mk v13.pdf <<'DESC'
header %PDF-1.3abc
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>
DESC
probe v13.pdf "pdfprobe PDFversion ="
echo "== standard input: as the file, no scratch file left"
mkdir tmp
TMPDIR=$PWD/tmp "$QM" -dNODISPLAY -dBATCH -dNOPAUSE - < plain.pdf > stdin.txt 2>&1; echo "exit $?"
TMPDIR=$PWD/tmp "$QM" -dNODISPLAY -dBATCH -dNOPAUSE plain.pdf > file.txt 2>&1
cmp stdin.txt file.txt && echo "same output"
ls tmp | wc -l
echo "== a short %! head on standard input runs at once, before more input comes"
coproc QMJOB { "$QM" -q -dNODISPLAY -dNOPAUSE - 2>&1; }
printf '%%!\n(EARLY) = flush\n' >&"${QMJOB[1]}"
read -r -t 60 line <&"${QMJOB[0]}"; echo "$line"
echo "quit" >&"${QMJOB[1]}"
wait
