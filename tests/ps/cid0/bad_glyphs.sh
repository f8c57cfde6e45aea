# A glyph whose charstring fails (a Subr that does not exist, an operator
# without its operands) makes glyphshow fail with an error, natively and
# through the font renderer, and leaves nothing of the glyph's rendering on
# the operand stack: what was there before the operator stays, the good
# glyphs around it still show.
/usr/bin/python3 "$CASES/make_cid0.py" bad.ps binary bad
cp "$CASES/cidfonts.inc.ps" .
cat >bad_show.ps <<'PS'
(cidfonts.inc.ps) runlibfile
(bad.ps) run
/TestCID0 /CIDFont findresource 100 scalefont setfont
10 10 moveto
[ 1 3 4 2 ] { /below exch { glyphshow } stopped =only ( ) print count =only ( ) print
  dup /below eq { pop (clean) = } { (junk) = } ifelse } forall
currentpoint exch =only ( ) print =
PS
for fapi in true false; do
  echo "DisableFAPI=$fapi"
  "$QM" -dDisableFAPI=$fapi -q -dBATCH -dNOPAUSE -dNOSAFER -I. -sDEVICE=pgmraw -r72 -g140x70 \
    -sOutputFile=bad.pgm bad_show.ps 2>&1 | grep -v 'Font Renderer Plugin'
done
