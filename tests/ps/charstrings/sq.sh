# The t1asm font Sq as PFA and PFB, found through the font path (and loaded
# through .loadfontfile): glyph A at 100 points paints exactly its square,
# its width is 60, and the two files give the same page.
t1asm -a "$CASES/sq.t1" Sq.pfa
t1asm -b "$CASES/sq.t1" Sq.pfb
mkdir pfa pfb
mv Sq.pfa pfa/ && mv Sq.pfb pfb/
cat >show.ps <<PS
/Sq findfont 100 scalefont setfont
(A) stringwidth pop 60 eq =
10 10 moveto (A) show showpage
PS
for f in pfa pfb; do
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sFONTPATH=$f -sDEVICE=pgmraw -r72 -g70x70 -sOutputFile=$f.pgm show.ps
  python3 "$CASES/pgmbox.py" $f.pgm 10 10 60 60
done
cmp pfa.pgm pfb.pgm && echo the PFA and PFB pages are the same
echo '(pfb/Sq.pfb) (r) file .loadfontfile /Sq findfont /FontType get =' >load.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY load.ps
# A PFB font program that leaves operands behind (the eexec area's test font
# ends without cleartomark) loads without disturbing .loadfontfile.
t1asm -b "$CASES/../eexec/tfont.t1" left.pfb
echo '(left.pfb) (r) file .loadfontfile userdict /.loadedfont known = count =' >left.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY left.ps
# A font file that fails makes .loadfontfile stop, the dictionary stack as
# it was.
echo '1 0 div' >bad.pfa
echo '/n countdictstack def { (bad.pfa) (r) file .loadfontfile } stopped = countdictstack n eq =' >bad.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY bad.ps
