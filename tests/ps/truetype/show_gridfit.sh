# "I" of DejaVu Sans at 100 pt on a 60x100 page at 72 dpi with GridFitTT 0
# (plain outlines), 1 (bytecode) and 2 (Type 1 hinter on spot-analyzer
# stems): the stem is black, the sides, the foot and the head white.
for g in 0 1 2; do
  printf '<< /GridFitTT %d >> setuserparams\n(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) (r) file .loadttfont 100 scalefont setfont\n10 10 moveto (I) show showpage\n' $g > i.ps
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=true -sDEVICE=pbmraw -r72 -g60x100 -sOutputFile=i$g.pbm i.ps || echo "qm failed ($g)"
  python3 - i$g.pbm $g <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
m = re.match(rb'P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s', d)
w, h = int(m.group(1)), int(m.group(2))
bits, rb = d[m.end():], (w + 7) // 8
px = lambda x, y: (bits[(h - 1 - y) * rb + x // 8] >> (7 - x % 8)) & 1
print(sys.argv[2], ' '.join('%d,%d=%s' % (x, y, 'B' if px(x, y) else 'W')
                            for x, y in [(24, 50), (5, 50), (40, 50), (24, 5), (24, 95)]))
PY
done
