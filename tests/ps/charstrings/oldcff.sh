# The PostScript CFF reader (-dOLDCFF) beside .parsecff on the same files:
# the same FontMatrix values, CharStrings and GlyphDirectory keys with their
# charstrings, Private values and Encoding (values that only stand for a
# missing entry, 0 widths and ItalicAngle 0, left out), and the same pages.
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
cat >digest.ps <<'PS'
/FontSetInit /ProcSet findresource pop
% <file name> <force cid> digest -: one line per value, for sorting.
/num { dup type /integertype eq { cvr } if =only } def
/line { exch print ( ) print } def
/blocks { (r) file
  [ exch { dup 1024 string readstring not { dup length 0 eq { pop } { exch } ifelse exit } if exch } loop pop ] } def
/digest {
  2 dict begin /force exch def /fname exch def
  force fname blocks
  systemdict /OLDCFF known { .cffreader begin 40 dict begin .cffread end end } { .parsecff } ifelse
  { exch /fn exch def
    % A forced CIDFont keeps its FontMatrix only in the PostScript reader.
    force { } { dup /FontMatrix .knownget { fn =string cvs print ( FontMatrix) print { ( ) print num } forall () = } if } ifelse
    dup /CharStrings .knownget
     { { exch fn =string cvs print ( CharStrings ) print =only ( ) print == } forall } if
    dup /GlyphDirectory .knownget
     { % A dictionary by CID, or (a forced CIDFont of the PostScript reader)
       % an array by glyph index.
       dup type /arraytype eq { dup length dict exch 0 exch { 2 index 2 index 3 -1 roll put 1 add } forall pop } if
       { exch fn =string cvs print ( GlyphDirectory ) print =only ( ) print == } forall } if
    dup /Encoding .knownget
     { 0 exch { dup /.notdef ne { fn =string cvs print ( Encoding ) print 1 index =only ( ) print = } { pop } ifelse 1 add } forall pop } if
    dup /Private .knownget
     { [ /BlueValues /OtherBlues /StdHW /StdVW /StemSnapH /defaultWidthX /nominalWidthX /Subrs ]
        { 2 copy .knownget { dup 0 eq { pop false } { true } ifelse } { false } ifelse
           { fn =string cvs print ( Private ) print exch =only ( ) print
             dup type /arraytype eq { { ( ) print dup type /stringtype eq { ==only } { num } ifelse } forall } { num } ifelse () = }
           { pop } ifelse } forall pop } if
    dup /FDArray .knownget { fn =string cvs print ( FDArray ) print length = } if
    dup /FDBytes .knownget { fn =string cvs print ( FDBytes ) print = } if
    /FontInfo .knownget
     { /ItalicAngle .knownget { dup 0 ne { fn =string cvs print ( ItalicAngle ) print num () = } { pop } ifelse } if } if
  } forall
  end
} def
(Sq.cff) false digest (Big.cff) false digest (Hand.cff) false digest (Expert.cff) false digest
(CidSq.cff) false digest (CidSq1.cff) false digest (Sq.cff) true digest
PS
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY digest.ps | sort >new.txt
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY -dOLDCFF digest.ps | sort >old.txt
wc -l <new.txt
cmp new.txt old.txt && echo the two readers give the same values
grep -c GlyphDirectory old.txt
{ printf '/FontSetInit /ProcSet findresource begin\n/SqSet %d StartData ' "$(stat -c %s Sq.cff)"
  cat Sq.cff; } >SqSet.ps
page() { # name, switches, loading code
  printf '%s\n/Sq findfont 100 scalefont setfont 10 10 moveto (A) show showpage\n' "$3" >"$1.ps"
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER $2 -sDEVICE=pgmraw -r72 -g70x70 -sOutputFile="$1.pgm" "$1.ps"
}
page set "" '(SqSet.ps) run'
page oldset -dOLDCFF '(SqSet.ps) run'
page oldotto -dOLDCFF '(Sq.otf) (r) file .loadfontfile'
cmp set.pgm oldset.pgm && cmp set.pgm oldotto.pgm && echo the same pages with OLDCFF
