# The CID-keyed CFF font set of tests/make_cff_fonts.py (two FDArray
# members with Type 2 charstrings, defaultWidthX 500 and 501, glyphs in a
# GlyphDirectory with a leading FD byte) through .parsecff, .completefont9
# and .buildfont9 called directly (the CIDFont resource category names and
# builds such fonts): CID 1 (member 0) paints its 500-unit square and
# advances 50, CID 2 (member 1) its 200-unit square and advances 50.1.
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
cat >cff.ps <<'PS'
/read { (r) file dup 65535 string readstring pop exch closefile } def
false (CidSq.cff) read .parsecff /CidSq get
dup /CIDFontName /CidSq put dup /FontType 9 put
.completefont9 dup /FontMatrix get ==
dup /FDArray get { dup /FontType get =only ( ) print /FontMatrix get == } forall
/CidSq exch .buildfont9 exch pop
[1 2 3] { 1 index exch .type9mapcid exch length =only ( ) print = } forall
100 scalefont setfont
10 10 moveto 1 glyphshow currentpoint exch = =
2 glyphshow currentpoint exch = =
showpage
PS
"$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pgmraw -r72 -g140x70 -sOutputFile=c.pgm cff.ps
/usr/bin/python3 "$CASES/../charstrings/pgmbox.py" c.pgm 10 10 60 60 60 10 80 30
