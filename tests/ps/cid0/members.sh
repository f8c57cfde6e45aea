# A CIDFont whose FDArray member 1 has twice member 0's FontMatrix: its glyph
# (CID 2, 200 units) is drawn and advances twice as large, shown by itself
# and through a composite font of the Identity-H CMap, beside CID 1 of
# member 0.
/usr/bin/python3 "$CASES/make_cid0.py" twice.ps binary twice
cp "$CASES/cidfonts.inc.ps" .
cat >cid.ps <<'PS'
(cidfonts.inc.ps) runlibfile
(twice.ps) run
/TestCID0 /CIDFont findresource /FDArray get { /FontMatrix get == } forall
/TestCID0 /CIDFont findresource 100 scalefont setfont
10 10 moveto 2 glyphshow currentpoint pop =
showpage
PS
cat >composite.ps <<'PS'
(cidfonts.inc.ps) runlibfile
(twice.ps) run
/C /Identity-H [ /TestCID0 /CIDFont findresource ] composefont 100 scalefont setfont
10 10 moveto <00010002> show currentpoint pop =
showpage
PS
"$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -I. -sDEVICE=pgmraw -r72 -g160x80 -sOutputFile=cid.pgm cid.ps
/usr/bin/python3 "$CASES/../charstrings/pgmbox.py" cid.pgm 30 30 70 70
"$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -I. -sDEVICE=pgmraw -r72 -g160x80 -sOutputFile=composite.pgm composite.ps
/usr/bin/python3 "$CASES/../charstrings/pgmbox.py" composite.pgm 20 20 50 50 90 30 130 70
