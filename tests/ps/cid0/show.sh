# Glyphs of the binary test CIDFont at 100 points: CID 1 (member 0) paints
# its 30-point square and advances 60, CID 2 (member 1, drawn by its Subr)
# its 20-point square; the hex fonts (one with CID 1's charstring across
# two GlyphData strings) give the same page.
/usr/bin/python3 "$CASES/make_cid0.py" bin.ps binary
/usr/bin/python3 "$CASES/make_cid0.py" hex.ps hex
/usr/bin/python3 "$CASES/make_cid0.py" bighex.ps hex big
cp "$CASES/cidfonts.inc.ps" .
for f in bin hex bighex; do
  cat >show_$f.ps <<PS
(cidfonts.inc.ps) runlibfile
($f.ps) run
/TestCID0 /CIDFont findresource 100 scalefont setfont
10 10 moveto 1 glyphshow currentpoint exch = =
2 glyphshow 5 glyphshow currentpoint exch = =
showpage
PS
  "$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -I. -sDEVICE=pgmraw -r72 -g140x70 -sOutputFile=$f.pgm show_$f.ps
  /usr/bin/python3 "$CASES/../charstrings/pgmbox.py" $f.pgm 20 20 50 50 80 20 100 40
done
cmp bin.pgm hex.pgm && cmp bin.pgm bighex.pgm && echo the binary and hex pages are the same
