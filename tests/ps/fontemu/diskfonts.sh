# Disk fonts: with -dDISKFONTS a Type 1 font whose charstrings lie outside
# eexec is loaded with each charstring recorded as an integer (its place in
# the file); showing the seac glyph Aacute reads just its charstring and
# those of its parts A and acute, and the page is the one the font gives
# when loaded whole. The font keeps the access its program gave it.
mkdir fonts
/usr/bin/python3 "$CASES/make_diskfont.py" fonts/DiskT.pfa
cat >show.ps <<'PS'
/types { /DiskT findfont /CharStrings get [/.notdef /A /B /acute /Aacute] { 2 copy get type exch =only ( ) print = } forall pop } def
/DiskT findfont /FontType get =
types
/DiskT findfont 100 scalefont setfont
10 10 moveto /Aacute glyphshow currentpoint exch = =
types
/DiskT findfont /CharStrings get dup wcheck = { /B () put } stopped { $error /errorname get = } if
showpage
PS
for d in "" -dDISKFONTS; do
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER $d -sFONTPATH=fonts -sDEVICE=pgmraw -r72 -g80x80 -sOutputFile=p$d.pgm show.ps
  /usr/bin/python3 "$CASES/../charstrings/pgmbox.py" p$d.pgm 20 10 50 40 30 60 40 70
done
cmp p.pgm p-dDISKFONTS.pgm && echo the pages are the same
# A glyph the font lacks is shown as .notdef, with a message.
echo '/DiskT findfont 10 scalefont setfont 0 0 moveto /Zzz glyphshow currentpoint pop =' >missing.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDISKFONTS -sFONTPATH=fonts -dNODISPLAY missing.ps
# A font with eexec-encrypted charstrings loads whole.
t1asm -a "$CASES/../charstrings/sq.t1" fonts/Sq.pfa
echo '/Sq findfont dup /FontType get = /CharStrings get /A get type =' >sq.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDISKFONTS -sFONTPATH=fonts -dNODISPLAY sq.ps
# A font file read through a filter has no positions: its charstrings are
# read at once.
echo '(fonts/DiskT.pfa) (r) file 0 () /SubFileDecode filter .loadfontfile /DiskT findfont /CharStrings get /A get type =' >filtered.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDISKFONTS -dNODISPLAY filtered.ps
