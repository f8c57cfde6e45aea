# CID-keyed CFF font sets of tests/make_cff_fonts.py become CIDFont
# resources: the bare set through StartData, the OpenType file through
# .loadfontfile and as a CIDFont resource file found by name (then also
# composed with Identity-H), and an ordinary set forced to a CIDFont by
# ReadData. CID 1 is a 500-unit square advancing 50, CID 2 a 200-unit one
# advancing 50.1 (its FDArray member's default width); every page shows
# CID 1 and CID 2 at 100 points. A CIDFontType 0 file with binary data
# loaded as a resource reads its glyphs from the file.
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
mkdir -p CIDFont && cp CidSq.otf CIDFont/CidSq
/usr/bin/python3 "$CASES/make_cid0.py" CIDFont/TestCID0 binary
{ printf '/FontSetInit /ProcSet findresource begin\n/CidSet %d StartData ' "$(stat -c %s CidSq.cff)"
  cat CidSq.cff; } >CidSet.ps
page() { # name, loading code, font
  printf '%s\n%s 100 scalefont setfont 10 10 moveto %s\ncurrentpoint exch =only ( ) print =\nshowpage\n' \
    "$2" "$3" "$4" >"$1.ps"
  "$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -I. -sDEVICE=pgmraw -r72 -g140x70 -sOutputFile="$1.pgm" "$1.ps"
  echo -n "$1: "; /usr/bin/python3 "$CASES/../charstrings/pgmbox.py" "$1.pgm" 10 10 60 60 60 10 80 30
}
page startdata '(CidSet.ps) run' '/CidSq /CIDFont findresource' '1 glyphshow 2 glyphshow'
page otto '(CidSq.otf) (r) file .loadfontfile' '/CidSq-Identity-H findfont' '<0001 0002> show'
page resfile '' '/CidSq /CIDFont findresource' '1 glyphshow 2 glyphshow'
page composed '' '/CidSq-Identity-H /Identity-H [/CidSq /CIDFont findresource] composefont' \
  '<0001 0002> show'
cmp startdata.pgm otto.pgm && cmp otto.pgm resfile.pgm && cmp resfile.pgm composed.pgm &&
  echo the four pages are the same
cat >res.ps <<'PS'
% The resource file is an OpenType file; it loads into global VM.
/CidSq /CIDFont resourcestatus { pop = } { (none) = } ifelse
/CidSq /CIDFont findresource dup /FontType get =only ( ) print dup /CIDFontName get =only ( ) print
gcheck =only ( ) print currentglobal =
/CidSq /CIDFont resourcestatus { pop = } { (none) = } ifelse
{ /Missing /CIDFont findresource } stopped { $error /errorname get = } if clear
% A CIDFont file with binary data, loaded as a resource, keeps its data in
% the file.
/TestCID0 /CIDFont findresource dup /GlyphData get =only ( ) print
dup /DataSource known =only ( ) print 1 .type9mapcid exch length =only ( ) print =
% An ordinary font set forced to CIDFonts.
/FontSetInit /ProcSet findresource begin
/SqSet (Sq.cff) (r) file false true ReadData pop
/Sq /CIDFont findresource dup /FontType get =only ( ) print dup /CIDCount get =only ( ) print
100 scalefont setfont 10 10 moveto 1 glyphshow currentpoint exch =only ( ) print =
PS
"$QM" -dDisableFAPI=true -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY -I. res.ps
