# CIDFonts of FAPIcidfmap records drawn by FreeType from a TrueType file:
# a CIDFontType 2 and a CIDFontType 0 record with the Identity ordering
# (the server's Unicode Decoding: CID = Unicode value) and a CIDFontType 2
# record with Japan1 (CID 34 is "A"). Each takes CIDCount from its
# CIDDecoding and SubstNWP from its Ordering; glyphs are found through the
# Decoding and the file's Unicode cmap. A page of each "A" at 100 pt has
# the ink box of DejaVu Sans' own "A" (within a pixel: a CIDFontType 0 face
# is drawn unhinted); widths of two glyphs are printed.
dv=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cat > cmap <<EOF2
/MapCID2 << /Path ($dv) /CIDFontType 2 /FAPI /FreeType /CSI [(Identity) 0] >> ;
/MapCID0 << /Path ($dv) /CIDFontType 0 /FAPI /FreeType /CSI [(Identity) 0] >> ;
/MapJapan << /Path ($dv) /CIDFontType 2 /FAPI /FreeType /CSI [(Japan1) 2] >> ;
EOF2
run() { # out, program
  "$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -sFAPIcidfmap=cmap -sDEVICE=pgmraw -r72 -g130x130 -sOutputFile=$1 -c "$2" 2>&1 ||
    echo "qm failed ($1)"
}
box() { /usr/bin/python3 "$CASES/ink.py" box "$1"; }
run tt.pgm "($dv) (r) file .loadttfont 100 scalefont setfont 10 30 moveto (A) show showpage"
echo "DejaVu Sans A: $(box tt.pgm)"
for rec in "MapCID2 65 44" "MapCID0 65 44" "MapJapan 34 44"; do
  set -- $rec
  info=$(run $1.pgm "/$1 /CIDFont findresource dup /FAPI get =only ( CIDCount ) print dup /CIDCount get =only
    ( SubstNWP ) print dup /SubstNWP get length =only ( ) print
    100 scalefont setfont 10 30 moveto $2 glyphshow gsave nulldevice 0 0 moveto $2 glyphshow $3 glyphshow
    (widths ) print currentpoint pop 10 mul round cvi =only ( ) print grestore showpage")
  echo "$1: $info A $(box $1.pgm)"
done
# CIDs the Decoding has no code for (past CIDCount, or beyond 65535) are the
# .notdef glyph (width 0.6 em); a negative CID is a rangecheck.
"$QM" -q -I. -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -sFAPIcidfmap=cmap -c "/MapJapan /CIDFont findresource
  100 scalefont setfont (Japan1 widths:) print [34 20000 70000 -1]
   { ( ) print 0 0 moveto dup { glyphshow } stopped { pop \$error /errorname get } { currentpoint pop } ifelse
     exch =only (=) print =only } forall () =" 2>&1
