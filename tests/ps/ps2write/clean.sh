# .CleanResources /All after a page: every stored object but those marked
# .Global becomes DroppedObject, and every font but the 14 standard ones
# leaves FontDirectory. A page dictionary with no Contents is not printed.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dProduceDSC=false -dCompressPages=false -o good.ps \
  -c 'showpage' 2>&1
awk '/^[0-9]+ 0 obj$/ { exit } { print }' good.ps > head.ps
obj() { printf '%s 0 obj\n%s\nendobj\n' "$1" "$2"; }
contents() {  # number, extra dictionary entries, data
  printf '%s 0 obj\n<<%s/Length %d>>stream\n%s\nendstream\nendobj\n' "$1" "$2" "${#3}" "$3"
}
{
  cat head.ps
  obj 9 '<</Type/ExtGState/LW 3/.Global true>>'
  obj 10 '<</Type/ExtGState/LW 5>>'
  obj 4 '<</Type/Page/MediaBox [0 0 612 792]/Resources <</ExtGState <</G9 9 0 R/G10 10 0 R>>>>/Contents 5 0 R>>'
  contents 5 '/.CleanResources/All' '(/TeXGyreAdventor-Regular findfont pop /Helvetica findfont pop) PS /G10 gs 0 0 9 9 re f'
  obj 6 '<</Type/Page/MediaBox [0 0 612 792]>>'
  obj 7 '<</Type/Page/MediaBox [0 0 612 792]/Resources <<>>/Contents 8 0 R>>'
  contents 8 '' '(PDFReader /ObjectRegistry get dup 9 get /LW get =only ( ) print 10 get =only ( ) print FontDirectory /TeXGyreAdventor-Regular known =only ( ) print FontDirectory /Helvetica known =) PS'
  printf 'xref\n%%%%EOF\n'
} > clean.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o clean-%d.ppm clean.ps 2>&1
echo "pages: $(ls clean-*.ppm | wc -l)"
