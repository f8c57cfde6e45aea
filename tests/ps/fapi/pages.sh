# Glyphs rendered by FreeType with the hook on, read back from pbmraw pages:
# DejaVu Sans "I" at 100 pt (raster through the cache) and its charpath
# box; the same "I" at 2300 pt, whose raster would pass the limit, filled
# from its outline; a ROM Type 1 "I" at 100 pt. Glyphs the cache has no
# room for (2500 setcachelimit) but whose rasters are within the limit
# (1.5 times that) are painted as masks: the same pixels as from the cache,
# in black and, through an image mask, in a halftoned grey and a pattern.
cat > px.py <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
print(sys.argv[1], ' '.join('%s=%s' % (a, 'B' if px(*map(int, a.split(','))) else 'W') for a in sys.argv[2:]))
PY
run() {  # out geometry program
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pbmraw -r72 -g$2 -sOutputFile=$1 -c "$3" || echo "qm failed ($1)"
}
tt='(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) (r) file .loadttfont'
run tt.pbm 60x100 "$tt 100 scalefont setfont 10 10 moveto (I) show
  10 10 moveto (I) false charpath flattenpath pathbbox 4 array astore { 10 mul round cvi =only ( ) print } forall () = showpage"
python3 px.py tt.pbm 24,50 5,50 40,50 24,5 24,95
run big.pbm 480x1700 "$tt 2300 scalefont setfont 10 10 moveto (I) show showpage"
python3 px.py big.pbm 349,850 100,850
run t1.pbm 60x100 "/Times-Roman findfont 100 scalefont setfont 10 10 moveto (I) show showpage"
python3 px.py t1.pbm 26,50 5,50 40,50 26,5 26,95
pattern='<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4 /YStep 4
  /PaintProc { pop 0 0 2 2 rectfill 2 2 2 2 rectfill } >> matrix makepattern setpattern'
for font in "$tt" "/Times-Roman findfont"; do
  for c in black grey pattern; do
    case $c in black) colour="0 setgray" ;; grey) colour="0.5 setgray" ;; pattern) colour=$pattern ;; esac
    run cached.pbm 700x200 "$font 120 scalefont setfont $colour 10 50 moveto (Wqg) show showpage"
    run uncached.pbm 700x200 "$font 120 scalefont setfont $colour 2500 setcachelimit 10 50 moveto (Wqg) show showpage"
    cmp -s cached.pbm uncached.pbm && echo "not cached ($c): the same pixels" || echo "not cached ($c): other pixels"
  done
done
