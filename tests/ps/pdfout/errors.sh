# Bad output and big pages: a full disk is an ioerror at the first page end
# with a non-zero exit; a page of 200,000 fills keeps its memory flat, since
# contents go to the file as they are drawn.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
echo 'newpath 10 10 moveto 50 10 lineto 50 50 lineto fill showpage' > mark.ps
run -sOutputFile=/dev/full mark.ps | grep -a -m1 'Error'
run -sOutputFile=/dev/full mark.ps >/dev/null; echo "exit $?"
# Peak memory (the quarantine of the address sanitizer, when there is one,
# would count freed memory too).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
peak() { /usr/bin/time -f %M "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o "$1.pdf" "$1.ps" 2>&1 | tail -1; }
echo "1 1 10 { pop 10 10 moveto 20 0 rlineto 0 20 rlineto fill } for showpage" > few.ps
echo "1 1 200000 { pop 10 10 moveto 20 0 rlineto 0 20 rlineto fill } for showpage" > many.ps
few=$(peak few) many=$(peak many)
if [ $((many - few)) -lt 65536 ]; then echo "200000 fills: under 64 MB more"; else echo "200000 fills: $few KB -> $many KB"; fi
qpdf --check many.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
