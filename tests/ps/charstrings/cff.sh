# CFF font sets made by tests/make_cff_fonts.py: .parsecff on whole data and
# on blocks, its DICT values, Encoding, deleted fonts, CID-keyed and forced
# CID fonts, its errors; the FontSet procedures StartData and ReadData; an
# OpenType CFF file through .loadfontfile paints what the bare set paints.
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
cat >cff.ps <<'PS'
/read { (r) file dup 65535 string readstring pop exch closefile } def
% <file> <n> blocks <array>: the file as n-byte strings, the last shorter.
/blocks { 1 dict begin /n exch def (r) file
  [ exch { dup n string readstring not { dup length 0 eq { pop } { exch } ifelse exit } if exch } loop pop ] end } def
% Deep equality of two objects.
/deq {
  2 copy type exch type ne { pop pop false } {
    dup type /dicttype eq {
      2 copy length exch length ne { pop pop false } {
        true 3 1 roll exch { % flag d2 key value
          2 index 2 index known { 2 index 3 -1 roll get deq } { pop pop false } ifelse
          3 -1 roll and exch } forall pop } ifelse } {
    dup type /arraytype eq {
      2 copy length exch length ne { pop pop false } {
        true 3 1 roll 0 1 2 index length 1 sub { % flag a1 a2 i
          3 copy exch pop get 2 index 2 index get deq exch pop 4 -1 roll and 3 1 roll } for pop pop }
      ifelse } { eq } ifelse } ifelse } ifelse
} def
(Big.cff) 1024 blocks dup length (blocks: ) print =
false exch .parsecff false (Big.cff) read .parsecff deq (blocks give the same fonts: ) print =
false (Big.cff) read .parsecff false (Sq.cff) read .parsecff deq (other fonts differ: ) print not =
{ false (Big.cff) 1000 blocks .parsecff } stopped { (1000-byte blocks: ) print $error /errorname get = } if clear
/hand false (Hand.cff) read .parsecff def
(Hand fonts: ) print [ hand { pop } forall ] ==
hand /Hand get dup /FontInfo get /ItalicAngle get (ItalicAngle: ) print =
dup /Private get /BlueValues get (BlueValues: ) print ==
/Encoding get dup 64 5 getinterval (Encoding 64 to 68: ) print ==
0 exch { /.notdef ne { 1 add } if } forall (codes not .notdef: ) print =
/cid false (CidSq.cff) read .parsecff /CidSq get def
(CidSq FDBytes: ) print cid /FDBytes get = (CidSq FDArray: ) print cid /FDArray get length =
(leading bytes: ) print [ 0 1 3 { cid /GlyphDirectory get exch get 0 get } for ] ==
/cid1 false (CidSq1.cff) read .parsecff /CidSq get def
(CidSq1 FDBytes: ) print cid1 /FDBytes get =
(lengths with and without the byte: ) print
cid /GlyphDirectory get 1 get length ==only ( ) print cid1 /GlyphDirectory get 1 get length =
/forced true (Sq.cff) read .parsecff /Sq get def
(forced: ) print forced /CIDSystemInfo get dup /Registry get ==only ( ) print
dup /Ordering get ==only ( ) print /Supplement get ==only ( ) print
forced /CIDCount get ==only ( ) print forced /FDArray get length ==only ( ) print
forced /CharStrings known ==only ( ) print forced /FDArray get 0 get /Private known =
{ false (\002\000\004\001) .parsecff } stopped { (version 2: ) print $error /errorname get = } if clear
{ false () .parsecff } stopped { (no data: ) print $error /errorname get = } if clear
{ 0 (Sq.cff) read .parsecff } stopped { (no boolean: ) print $error /errorname get = } if clear
% ReadData with a forced name defines the one font under it.
/FontSetInit /ProcSet findresource begin
/Forced (Sq.cff) (r) file true false ReadData
(forced name: ) print [ exch { pop } forall ] ==only ( ) print
FontDirectory /Forced known ==only ( ) print FontDirectory /Sq known =
/Forced findfont 100 scalefont setfont (width: ) print (A) stringwidth pop =
PS
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY cff.ps
# The bare set through StartData, the OpenType file through .loadfontfile.
{ printf '/FontSetInit /ProcSet findresource begin\n/SqSet %d StartData ' "$(stat -c %s Sq.cff)"
  cat Sq.cff; } >SqSet.ps
page() { # name, loading code
  printf '%s\n/Sq findfont 100 scalefont setfont 10 10 moveto (A) show showpage\n' "$2" >"$1.ps"
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pgmraw -r72 -g70x70 -sOutputFile="$1.pgm" "$1.ps"
}
page set '(SqSet.ps) run'
page otto '(Sq.otf) (r) file .loadfontfile'
echo -n "StartData: "; python3 "$CASES/pgmbox.py" set.pgm 10 10 60 60
cmp set.pgm otto.pgm && echo the OpenType file paints the same page
