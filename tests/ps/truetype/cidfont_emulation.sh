# A CIDFont map record naming a TrueType file: the CIDFont is a CIDFontType
# 2 font over the file, its glyphs read from the file as they are shown;
# an Identity ordering maps CIDs to glyph indices.
cat > cidfmap <<'EOF2'
/TestTTCID << /FileType /TrueType /Path (/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) /CSI [(Identity) 0] >> ;
/MissingTT << /FileType /TrueType /Path (no-such-font.ttf) /CSI [(Identity) 0] >> ;
EOF2
cat > run.ps <<'EOF2'
/TestTTCID /CIDFont findresource
dup /CIDFontType get = dup /CIDCount get = dup /CIDMap get length = dup /File get type ==
dup /CIDMap get 0 get 88 2 getinterval ==
/TT-Identity-H /Identity-H [ 4 -1 roll ] composefont 100 scalefont setfont
0 0 moveto <002C002C> show currentpoint pop =
{ /MissingTT /CIDFont findresource } stopped { (error: ) print $error /errorname get == } if
EOF2
"$QM" -q -I. -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true run.ps 2>&1 | head -20
# The glyphs read from the file are drawn: the stem of "I" is black.
printf '/TT-Identity-H /Identity-H [ /TestTTCID /CIDFont findresource ] composefont 100 scalefont setfont 10 10 moveto <002C> show showpage\n' > page.ps
"$QM" -q -I. -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true -sDEVICE=pbmraw -r72 -g60x100 -sOutputFile=p.pbm page.ps
python3 - <<'PY'
import re
d = open('p.pbm', 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
print(' '.join('%d,%d=%s' % (x, y, 'B' if px(x, y) else 'W') for x, y in [(24, 50), (5, 50), (40, 50)]))
PY
