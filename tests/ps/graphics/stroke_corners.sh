# Joins and widths of strokes at the places where rasterisers tend to
# differ, probed pixel by pixel on a 100x100 page at 72 dpi (one pixel per
# point; x, y from the bottom left; "ink" or "white" for each probe).
# - A dash that runs through the closing point of a closed subpath is one
#   piece: the join is drawn there (a miter spike at (30,46)); when the
#   subpath starts in a gap or ends in one, the dashes end in butt caps.
# - A curve ending in a tangent that meets the next line at 22 degrees gets
#   the miter of that angle (ratio 5.2, under the limit 10); a bevel does
#   not reach (75,62).
# - Turning back by 180 degrees: a miter is over any limit and becomes a
#   bevel, which adds nothing to the butt ends; a round join adds a disc.
# - A smooth curve with a sharp bend (a near cusp) has no corner, so
#   nothing is painted farther from the curve than half the line width.
# - An odd dash array is read twice over, so the offset 3.86 of [3.42] lies
#   in the first gap, 2.98 short of the first dash, the same as for
#   [3.42 3.42]: dashes from x = 31.74, 38.58, ... (pixels 31-34, 38-41, ...).
# - A stroke thinner than one pixel is a one-pixel thin line (one pixel a
#   row on a 45 degree line); from one pixel on it covers its width.
# look NAME POSTSCRIPT MODE ARGS: renders the page and prints, by MODE,
# "probe x,y ..." ink or white at each pixel, "rows" the most dark pixels in
# one row, "runs Y" the runs of dark pixels in row Y.
look() {
  printf '%s\nshowpage\n' "$2" >"$1.ps"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile="$1.pgm" "$1.ps"
  PYTHONPATH="$CASES/../../tools" python3 - "$1.pgm" "$1" "${@:3}" <<'PY'
import sys
from pgm import read_pgm
w, h, px = read_pgm(sys.argv[1])
name, mode, args = sys.argv[2], sys.argv[3], sys.argv[4:]
dark = lambda x, y: px[(h - 1 - y) * w + x] < 128
if mode == 'probe':
    pts = [tuple(int(v) for v in p.split(',')) for p in args[0].split()]
    print(name + ':', ' '.join('%d,%d=%s' % (x, y, 'ink' if dark(x, y) else 'white') for x, y in pts))
elif mode == 'rows':
    print(name + ': widest row', max(sum(dark(x, y) for x in range(w)) for y in range(h)), 'pixels')
else:
    y, out, start = int(args[0]), [], None
    for x in range(w + 1):
        on = x < w and dark(x, y)
        if on and start is None:
            start = x
        elif not on and start is not None:
            out.append('%d-%d' % (start, x - 1))
            start = None
    print(name + ':', ' '.join(out) or 'none')
PY
}
probe() { look "$1" "$2" probe "$3"; }
closed='10 setlinewidth 0 setlinejoin 10 setmiterlimit 50 50 moveto 95 50 lineto 95 65 lineto closepath'
spike='30,46 50,50'
probe closed_solid "$closed stroke" "$spike"
probe closed_dash_on "[30 5] 0 setdash $closed stroke" "$spike"
probe closed_dash_gap_start "[30 5] 33 setdash $closed stroke" "$spike"
probe closed_dash_gap_end "[30 5] 28.5 setdash $closed stroke" "$spike"
curve='8 setlinewidth 10 setmiterlimit 15 20 moveto 15 50 30 60 60 60 curveto 18.3 43.1 lineto'
probe curve_miter "0 setlinejoin $curve stroke" '75,62 40,60'
probe curve_bevel "2 setlinejoin $curve stroke" '75,62 40,60'
back='20 setlinewidth 20 50 moveto 80 50 lineto closepath'
for j in 0 1 2; do
  probe back_join$j "$j setlinejoin $back stroke" '85,50 50,50 15,50'
done
probe cusp '12 setlinewidth 0 setlinejoin 4 setmiterlimit 46.1 41.04 moveto 31.22 64.57 54.45 68.25 28.7 35.42 curveto stroke' '41,69 41,65 41,59'
diag='10 10 moveto 90 90 lineto stroke'
for lw in 0 0.5 0.9 1.5 3; do
  look diag$lw "$lw setlinewidth $diag" rows
done
line='8 setlinewidth 28.76 50 moveto 88.48 50 lineto stroke'
look dash_odd "[3.42] 3.86 setdash $line" runs 50
look dash_even "[3.42 3.42] 3.86 setdash $line" runs 50
look dash_odd_on "[3.42] 0.44 setdash $line" runs 50
