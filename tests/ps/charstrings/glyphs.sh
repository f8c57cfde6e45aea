# Pages of glyphs made by csfont.ps: a glyph beyond its FontBBox is drawn
# whole and cached whole, and drawn whole when it is not cached (also under a
# clip); a font with FontBBox [0 0 0 0] draws through the box of its path,
# also with anti-aliased text; PaintType 2 strokes the outline with
# StrokeWidth.
run() { # name, PostScript, more switches
  printf '(%s/csfont.ps) run\n%s\nshowpage\n' "$CASES" "$2" >"$1.ps"
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER $3 -sDEVICE=pgmraw -r72 -g140x70 -sOutputFile="$1.pgm" "$1.ps"
}
run grow '/G [0 0 100 100] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
10 10 moveto (A) show 75 10 moveto (A) show'
echo -n "beyond FontBBox: "; python3 "$CASES/pgmbox.py" grow.pgm 10 10 60 60 75 10 125 60
run declined '/G [0 0 100 100] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
0 setcachelimit 10 10 moveto (A) show 0 0 140 70 rectclip 75 10 moveto (A) show'
echo -n "beyond FontBBox, not cached: "; python3 "$CASES/pgmbox.py" declined.pgm 10 10 60 60 75 10 125 60
run nobbox '/N [0 0 0 0] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
10 10 moveto (A) show 75 10 moveto (A) show'
echo -n "no FontBBox: "; python3 "$CASES/pgmbox.py" nobbox.pgm 10 10 60 60 75 10 125 60
run stroked '/S [0 0 500 500] << /A [600 0 0 500] sqglyph >>
  { dup /PaintType 2 put dup /StrokeWidth 40 put } mkfont 100 scalefont setfont
10 10 moveto (A) show'
echo -n "PaintType 2: "; python3 "$CASES/pgmbox.py" stroked.pgm 8 8 62 12 8 58 62 62 8 8 12 62 58 8 62 62
run alpha '/N [0 0 0 0] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
10 10 moveto (A) show
/G [0 0 100 100] << /A [600 0 0 500] sqglyph >> {} mkfont 100 scalefont setfont
75 10 moveto (A) show' -dTextAlphaBits=4
echo -n "TextAlphaBits 4: "; python3 "$CASES/pgmbox.py" alpha.pgm 10 10 60 60 75 10 125 60
