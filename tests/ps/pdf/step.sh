# PDFSTEP: the interpreter stops at its first token, then after as many tokens
# as each line of standard input says (anything but a number is one), and
# outputs the page so far at each stop; the end of the input ends the
# stepping and the document runs to its end. Only the stops are shown.
. "$CASES/lib.sh"
mk s.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>
obj 4
<< >>
stream
0 0 5 5 re f
endstream
DESC
printf '3\nnot a number\n' | "$QM" -q -dBATCH -dNOPAUSE -dPDFSTEP -sDEVICE=pgmraw -r72 -sOutputFile=p%02d.pgm s.pdf >out.txt 2>err.txt
echo "exit $?"
grep -ao '[^ ]*    step # [0-9]* ?' out.txt
ls p*.pgm | wc -l
# The last page is the document's own: its lower left quarter is black.
tail -c 100 "$(ls p*.pgm | tail -1)" | od -An -tu1 -w10 -v | tr -s " "
cat err.txt
