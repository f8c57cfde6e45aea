# Fonts with a Path (disk fonts) rendered by FreeType from the file, which
# the interpreter opens through its file layer after the read check; the
# server never opens it by name. DejaVu Sans with its own file as Path: the
# glyph name A~QM~1 is looked up as A. A copy that keeps its FAPI entry (as
# a mapped font does) is prepared with the translation map: its Decoding is
# the Unicode resource, through which afii10017 (not a name of the file)
# finds Cyrillic A. DejaVu Sans given the bold file as
# Path: its glyphs and widths are the file's (I 29.5 becomes 37.2). Under
# SAFER a ROM Type 1 font given DejaVu's file is refused it and stays native
# (the Times width). A Path that is no font stays native. A CIDFont map
# record naming a TrueType file is drawn by FreeType too, also in vertical
# writing: at the vertical origin and in the vertical forms of the file, as
# with DisableFAPI (the same ink box; ink.py).
dv=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
cat > common.ps <<EOF
/P ($dv) def
/withpath { % font name -> font: a copy of the font with P as Path (and no
  % UniqueID, which would share the cached glyphs)
  exch dup length 2 add dict copy dup /FID undef dup /FAPI undef dup /UniqueID undef dup /XUID undef
  dup /Path P put definefont } def
/report { % font label
  print (: ) print dup /FAPI known { (FreeType) } { (native) } ifelse print
  100 scalefont setfont ( I width ) print 0 0 moveto (I) show currentpoint pop 10 mul round cvi = flush } def
EOF
cat > nosafer.ps <<'EOF'
P (r) file .loadttfont pop
/DejaVuSans findfont /DiskDV withpath dup (DejaVu, Path) report
100 scalefont setfont
0 0 moveto /A~QM~1 glyphshow (A~QM~1 width ) print currentpoint pop 10 mul round cvi =
0 0 moveto /A glyphshow (A width ) print currentpoint pop 10 mul round cvi =
/DejaVuSans findfont dup length 2 add dict copy dup /FID undef dup /UniqueID undef dup /XUID undef
dup /Path P put /MappedDV exch definefont
(mapped: Decoding has afii10017 ) print dup /Decoding get /afii10017 known =
100 scalefont setfont
0 0 moveto /afii10017 glyphshow (afii10017 width ) print currentpoint pop 10 mul round cvi =
0 0 moveto /uni0410 glyphshow (uni0410 width ) print currentpoint pop 10 mul round cvi =
/P (/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf) def
/DejaVuSans findfont /DiskBold withpath (DejaVu, the bold file as Path) report
/P (/etc/passwd) def
/Times-Roman findfont /NoFont withpath (Times, a Path that is no font) report
EOF
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY common.ps nosafer.ps 2>&1
echo "under SAFER:"
printf '/Times-Roman findfont /SaferTimes withpath (Times, DejaVu'"'"'s Path) report\n' > safer.ps
"$QM" -q -dBATCH -dNOPAUSE -dNODISPLAY common.ps safer.ps 2>&1
# The "I" of the disk font on a page: its stem is black.
printf 'P (r) file .loadttfont /DiskDV2 withpath 100 scalefont setfont 10 10 moveto (I) show showpage\n' >page.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pbmraw -r72 -g60x100 -sOutputFile=p.pbm common.ps page.ps
python3 - <<'PY'
import re
d = open('p.pbm', 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
print('disk font page:', ' '.join('%d,%d=%s' % (x, y, 'B' if px(x, y) else 'W') for x, y in [(24, 50), (5, 50), (40, 50)]))
PY
# A CIDFont map record naming the TrueType file.
cat > cidfmap <<EOF
/TestTTCID << /FileType /TrueType /Path ($dv) /CSI [(Identity) 0] >> ;
EOF
printf '/TestTTCID /CIDFont findresource dup /FAPI .knownget { (CIDFont: ) print = } if
/TT-Identity-H /Identity-H [ 4 -1 roll ] composefont 100 scalefont setfont
0 0 moveto <002C002C> show (two I: ) print currentpoint pop 10 mul round cvi =\n' > cid.ps
"$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY cid.ps 2>&1
printf '/TT-Identity-V /Identity-V [ /TestTTCID /CIDFont findresource ] composefont 100 scalefont setfont
50 300 moveto <002C0041> show showpage\n' > vert.ps
for f in true false; do
  "$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=$f -sDEVICE=pgmraw -r72 -g150x400 -sOutputFile=v_$f.pgm vert.ps
done
echo "vertical: $(/usr/bin/python3 "$CASES/ink.py" compare v_false.pgm v_true.pgm)"
printf '/TT-Identity-V /Identity-V [ /TestTTCID /CIDFont findresource ] composefont 100 scalefont setfont
50 300 moveto <002C002C> show (vertical advance: ) print currentpoint exch =only ( ) print =\n' > vadv.ps
"$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -dNODISPLAY vadv.ps 2>&1
# The Unicode Decoding resource (tools/make_decodings.py): its names and two of them.
"$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -c "/Unicode /Decoding findresource dup length =only ( names, A ) print dup /A get =only ( afii10017 ) print /afii10017 get ="
