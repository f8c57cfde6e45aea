# Dashed strokes of enormous lines finish quickly and draw exactly the dashes
# that fall on the page: the dashes far off the page (or outside the clip)
# are passed over a whole pattern period at a time, keeping the phase. Each
# case has 20 seconds; a walk over every dash would take far longer. Lines
# of 1e9 units end at the device's coordinate limit, well off the page. The
# page is 24x8 pixels at 72 dpi (one pixel per unit) unless a resolution is
# given; each line lists the runs of dark pixels in row Y (x from the left),
# or in column X for "col", or the error the stroke ended with.
# - From x = 0 with [2 2]: pixels 0-1, 4-5, ...; drawn from the far right
#   end towards the page the dashes count from that end (1e6 is a multiple
#   of the period), so they are 2-3, 6-7, ...
# - An offset of 1 on a rectangle that starts a million units to the left
#   (or at the coordinate limit, 8388608 units, also a multiple of 4): 0,
#   3-4, 7-8, ...; its first dash runs on through the closing corner, and
#   the walk back from the start to the first gap stays short. A clip keeps
#   the dashes inside it.
# - A scale of 1000 with a pattern of 0.002 units; a pattern of 0.25 units
#   at 576 dpi (2-pixel dashes); a vertical line through a rotation.
# - A pattern so fine against the device grid that every dash lands on the
#   line's visible start point: their count has no bound, limitcheck; so is
#   strokepath of the huge line, whose result would hold every dash.
runs() { # name, resolution, mode (row|col), index, PostScript
  printf '%s\n' "{ $5 } stopped { (error ) print \$error /errorname get == } if showpage" >"$1.ps"
  if ! timeout 20 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r$2 -g24x8 \
      -sOutputFile="$1.pgm" "$1.ps" >"$1.txt" 2>&1; then
    echo "$1: failed or timed out"
    return
  fi
  PYTHONPATH="$CASES/../../tools" python3 - "$1.pgm" "$1" "$3" "$4" "$(cat "$1.txt")" <<'PY'
import sys
from pgm import read_pgm
w, h, px = read_pgm(sys.argv[1])
name, mode, i, said = sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
if said:
    print(name + ':', said)
    sys.exit()
if mode == 'row':
    line = [px[(h - 1 - i) * w + x] < 128 for x in range(w)]
else:
    line = [px[(h - 1 - y) * w + i] < 128 for y in range(h)]
out, start = [], None
for x, on in enumerate(line + [False]):
    if on and start is None:
        start = x
    elif not on and start is not None:
        out.append(str(start) if x - 1 == start else '%d-%d' % (start, x - 1))
        start = None
print(name + ':', ' '.join(out) or 'none')
PY
}
runs from_left 72 row 4 '[2 2] 0 setdash 0 4.5 moveto 1e9 4.5 lineto stroke'
runs from_right 72 row 4 '[2 2] 0 setdash 1e6 4.5 moveto -1e6 4.5 lineto stroke'
runs both_sides_off 72 row 4 '[2 2] 0 setdash -1e6 4.5 moveto 1e9 4.5 lineto stroke'
runs rectangle 72 row 4 '[2 2] 1 setdash -1e6 4.5 moveto 1e6 4.5 lineto 1e6 1e6 lineto -1e6 1e6 lineto closepath stroke'
runs rectangle_at_limits 72 row 4 '[2 2] 1 setdash -1e9 4.5 moveto 1e9 4.5 lineto 1e9 1e9 lineto -1e9 1e9 lineto closepath stroke'
runs clipped 72 row 4 '5 0 10 8 rectclip [2 2] 0 setdash -1e6 4.5 moveto 1e6 4.5 lineto stroke'
runs scaled 72 row 4 '1000 1000 scale 0.001 setlinewidth [0.002 0.002] 0 setdash 0 0.0045 moveto 1e6 0.0045 lineto stroke'
runs fine_576dpi 576 row 3 '0.1 setlinewidth [0.25 0.25] 0 setdash 0 0.5 moveto 1e7 0.5 lineto stroke'
runs vertical 72 col 3 '90 rotate [2 2] 0 setdash -1e6 -3.5 moveto 1e9 -3.5 lineto stroke'
runs unbounded 72 row 4 '[0.001 0.001] 0 setdash 0 4.5 moveto 1e6 4.5 lineto stroke'
runs strokepath 72 row 4 '0.5 0.5 scale [2 2] 0 setdash 0 9 moveto 1e9 9 lineto strokepath fill'
