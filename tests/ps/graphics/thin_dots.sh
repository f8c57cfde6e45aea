# Round-capped dots thinner than a pixel (a moveto with a zero-length lineto
# or a closepath) paint the pixel that holds the point; wider dots paint the
# pixels of their disc as before; butt caps paint nothing for a zero-length
# subpath, and a clip still cuts a dot away. Each line lists the dark pixels
# (x, y from the bottom left) of a 100x100 page.
dots() { # name, resolution, PostScript
  printf '%s\nshowpage\n' "$3" >"$1.ps"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r$2 -g100x100 -sOutputFile="$1.pgm" "$1.ps"
  PYTHONPATH="$CASES/../../tools" python3 - "$1.pgm" "$1" <<'PY'
import sys
from pgm import read_pgm
w, h, px = read_pgm(sys.argv[1])
dark = sorted((i % w, h - 1 - i // w) for i in range(w * h) if px[i] < 128)
print(sys.argv[2] + ':', ' '.join('%d,%d' % p for p in dark) or 'none')
PY
}
dot='36.2 36.3 moveto 0 0 rlineto stroke'
dots round100 100 "1 setlinecap 0.5 setlinewidth $dot"
dots closepath100 100 '1 setlinecap 0.5 setlinewidth 36.2 36.3 moveto closepath stroke'
dots zerowidth100 100 "1 setlinecap 0 setlinewidth $dot"
dots round72 72 "1 setlinecap 0.5 setlinewidth 20.9 20.1 moveto 0 0 rlineto stroke"
dots rotated100 100 "1 setlinecap 0.5 setlinewidth 36.2 36.3 translate 30 rotate 0 0 moveto 0 0 rlineto stroke"
dots two100 100 "1 setlinecap 0.5 setlinewidth $dot 10 10 moveto 0 0 rlineto stroke"
dots round200 200 "1 setlinecap 0.5 setlinewidth 18.2 18.3 moveto 0 0 rlineto stroke"
dots butt100 100 "0 setlinecap 0.5 setlinewidth $dot"
dots clipped100 100 "0 0 30 30 rectclip 1 setlinecap 0.5 setlinewidth $dot"
