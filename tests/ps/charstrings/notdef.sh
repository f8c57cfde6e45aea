# Showing a glyph that CharStrings lacks: the message (not with QUIET) and
# the .notdef glyph. The message is the interpreter's own renderer's; the
# font server takes the .notdef glyph silently, with the same width.
cat >nd.ps <<PS
($CASES/csfont.ps) run
/Sq [0 0 500 500] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
0 0 moveto /foo glyphshow (width: ) print currentpoint pop =
PS
"$QM" -dDisableFAPI=true -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY nd.ps | grep -E 'Substituting|width'
echo "with QUIET:"
"$QM" -dDisableFAPI=true -dQUIET -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY nd.ps
echo "font server:"
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY nd.ps
