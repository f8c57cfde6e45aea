# Bad input to the reader and a failing output. A body whose page object
# follows its contents stops with the already-defined message; a reference
# to an object not yet read stops with the "(3)" message. Both print the
# handler's line on standard output and an error page in 12-point Courier
# naming the error and the offending command (the page's lines are echoed
# here by a show that prints them). Output to /dev/full is an ioerror and
# a non-zero exit in both forms.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dProduceDSC=false -dCompressPages=false -o good.ps \
  -c '0 0 100 100 rectfill showpage' 2>&1
# The head: everything before the body's first object.
awk '/^[0-9]+ 0 obj$/ { exit } { print }' good.ps > head.ps
body() {  # the page object and its contents, in the order given
  printf '4 0 obj\n<</Type/Page/MediaBox [0 0 612 792]/Resources %s/Contents 5 0 R>>\nendobj\n' "$2" > page.txt
  printf '5 0 obj\n<</Length 18>>stream\n%s\nendstream\nendobj\n' "$3" > contents.txt
  if [ "$1" = contents-first ]; then cat head.ps contents.txt page.txt; else cat head.ps page.txt contents.txt; fi
  printf 'xref\n%%%%EOF\n'
}
run() {
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o "$1-%d.ppm" \
    -c '/show { (shown in ) print currentfont /FontName get =only ( ) print
                currentfont /FontMatrix get 0 get 1000 mul round cvi =only (: ) print dup print (\n) print show } bind def' \
    -f "$1.ps" 2>&1
  echo "exit $?, pages $(ls $1-*.ppm 2>/dev/null | wc -l)"
}
body page-first '<<>>' '0 0 50 50 re f    ' > ok.ps
run ok
body contents-first '<<>>' '0 0 50 50 re f    ' > late.ps
run late
body page-first '9 0 R' '/R1 gs 0 0 5 5 re f' > unread.ps
run unread
# A failing output.
for form in true false; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dProduceDSC=$form -sOutputFile=/dev/full "$CASES/two.ps" >/dev/null 2>err.txt
  echo "ProduceDSC $form on /dev/full: exit $?, ioerror or -12: $(grep -c 'ioerror\|ERROR -12 closing ps2write' err.txt | sed 's/[1-9][0-9]*/yes/')"
done
