# Embedded CIDFontType 0 fonts drawn by FreeType: each FDArray member is
# prepared by the server and each glyph's charstring handed over by
# .FAPIBuildGlyph9. DvCid (make_cid_dejavu.py: DejaVu Sans outlines in a
# CID-keyed CFF set, two members) at 100 pt, one glyph per page, with the
# font API and with -dDisableFAPI=true: the ink box of the two pages (the
# rasterisers may differ at the edges: boxes within a pixel, and under 1%
# of the ink pixels different), the charpath box (the same outline both
# ways) and the advance (member 1 has no widths: its defaultWidthX). The
# Type 1 charstring CIDFonts of the cid0 cases (Subrs, a member whose
# FontMatrix is twice the other's) give the same ink both ways. A copy of
# the CIDFont under another name, and a glyph the cache does not take, are
# drawn by the server too (the same ink); so is a CIDFont with a CDevProc
# (which runs between the metrics and the drawing; the operand stack is
# left empty), and vertical writing (the glyphs at their vertical origin:
# half the FontBBox across, its top up); charstrings
# FreeType refuses are invalidfont with the server's message.
/usr/bin/python3 "$CASES/make_cid_dejavu.py" . || exit 1
{ printf '/FontSetInit /ProcSet findresource begin\n/DvCid %d StartData ' "$(stat -c %s DvCid.cff)"
  cat DvCid.cff; } >DvCid.ps
run() { # out, program[, switches]; prints what the program prints
  "$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pgmraw -r72 -g130x130 $3 -sOutputFile=$1 -c "$2" 2>&1 ||
    echo "qm failed ($1)"
}
dv='(DvCid.ps) run /DvC /Identity-H [/DvCid /CIDFont findresource] composefont 100 scalefont setfont'
run info.pgm "(DvCid.ps) run /DvCid /CIDFont findresource dup /FAPI get =only ( ) print
  /FDArray get { /FontType get =only ( ) print } forall () =" | sed 's/^/DvCid: /'
for cid in 1 2 3 4 5 6; do
  prog="$dv 10 30 moveto <000$cid> show currentpoint pop 10 mul round cvi =only ( ) print
    10 30 moveto <000$cid> false charpath flattenpath pathbbox 4 array astore { 10 mul round cvi =only ( ) print } forall
    showpage"
  fapi=$(run fapi.pgm "$prog")
  native=$(run native.pgm "$prog" -dDisableFAPI=true)
  [ "$fapi" = "$native" ] && same="the same" || same="native $native"
  echo "CID $cid: advance and charpath box $fapi ($same); $(/usr/bin/python3 "$CASES/ink.py" compare fapi.pgm native.pgm)"
done
/usr/bin/python3 "$CASES/../cid0/make_cid0.py" plain.ps binary
/usr/bin/python3 "$CASES/../cid0/make_cid0.py" twice.ps binary twice
cp "$CASES/../cid0/cidfonts.inc.ps" .
for f in plain twice; do
  prog="(cidfonts.inc.ps) runlibfile ($f.ps) run /TestCID0 /CIDFont findresource dup /FAPI known =only ( ) print
    100 scalefont setfont 10 10 moveto 1 glyphshow 2 glyphshow currentpoint exch =only ( ) print = showpage"
  echo "Type 1 members ($f): $(run fapi.pgm "$prog")| native $(run native.pgm "$prog" -dDisableFAPI=true)|" \
    "$(/usr/bin/python3 "$CASES/ink.py" compare fapi.pgm native.pgm)"
done
run copy.pgm "(DvCid.ps) run /DvCid /CIDFont findresource dup length dict copy dup /CIDFontName /DvCopy put
  /DvCopy exch /CIDFont defineresource dup /FAPI get =only ( ) print
  /DvCopyC /Identity-H [ 4 -1 roll ] composefont 100 scalefont setfont 10 30 moveto <0001> show
  currentpoint pop = showpage" | sed 's/^/a copy: /'
run fapi.pgm "$dv 10 30 moveto <0001> show showpage"
echo "a copy: $(/usr/bin/python3 "$CASES/ink.py" compare copy.pgm fapi.pgm)"
cdev='(DvCid.ps) run /DvCid /CIDFont findresource dup length 1 add dict copy dup /CIDFontName /DvCd put
  dup /CDevProc { pop 10 -1 roll pop 1000 10 1 roll } put /DvCd exch /CIDFont defineresource
  dup /FAPI known =only ( ) print 100 scalefont setfont 10 30 moveto 1 glyphshow 2 glyphshow
  count =only ( ) print currentpoint pop = showpage'
echo "CDevProc (advance 1000): $(run cdev.pgm "$cdev")| native $(run native.pgm "$cdev" -dDisableFAPI=true)|" \
  "$(/usr/bin/python3 "$CASES/ink.py" compare cdev.pgm native.pgm)"
vert='(DvCid.ps) run /DvV /Identity-V [/DvCid /CIDFont findresource] composefont 100 scalefont setfont
  50 250 moveto <00010002> show currentpoint exch =only ( ) print = showpage'
echo "vertical: $(run vert.pgm "$vert" -g130x300)| native $(run native.pgm "$vert" "-g130x300 -dDisableFAPI=true")|" \
  "$(/usr/bin/python3 "$CASES/ink.py" compare vert.pgm native.pgm)"
run uncached.pgm "$dv 0 setcachelimit 10 30 moveto <0001> show showpage"
echo "not cached: $(/usr/bin/python3 "$CASES/ink.py" compare uncached.pgm fapi.pgm)"
cat >bad.ps <<'PS'
/BadCID
<< /CIDFontName /BadCID /CIDFontType 0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>
   /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] /CIDCount 4 /GDBytes 0 /FDBytes 0
   /FDArray [ << /FontType 2 /FontMatrix [1 0 0 1 0 0] /PaintType 0 /Private << /BlueValues [] >> >> ]
   % CID 1 a square, CID 2 calls a Subr the font has not, CID 3 an
   % operator CFF does not have.
   /GlyphDirectory << 0 <0e> 1 <8b8b15f888068b f888 07 0e> 2 <8b 0a 0e> 3 <8b 1d 0e> >>
>> /CIDFont defineresource pop
/BadCID /CIDFont findresource 100 scalefont setfont
[1 2 3] { 10 10 moveto dup { glyphshow } stopped { $error /errorname get } { (drawn) } ifelse
          exch (CID ) print =only ( ) print = } forall
PS
run bad.pgm "(bad.ps) run"
