# Vector drawing at 72 dpi as the reader decodes it (y grows upwards from
# the printable area's corner): the whole-page clip the first mark writes;
# a filled triangle (one moveto, two linetos, no closepath) and the same
# triangle stroked (with its closepath); miter limits 5 and 10; widths 0.5
# and 2.7; round caps, then the dash [0 4] written as 1 and 3; a zero-length
# line with round caps drawn one dot long; a rectangular clip; an even-odd
# fill, then a nonzero fill that selects the nonzero rule again; a gray fill.
cat >v.ps <<'PS'
/t { newpath 10 10 moveto 50 10 lineto 30 40 lineto closepath } def
t fill t stroke
5 setmiterlimit t stroke 10 setmiterlimit t stroke
0.5 setlinewidth t stroke 2.7 setlinewidth t stroke
1 setlinecap t stroke [0 4] 0 setdash t stroke [] 0 setdash
newpath 100 100 moveto 100 100 lineto stroke
0 setlinecap
gsave 20 20 50 50 rectclip 0 0 100 100 rectfill grestore
t eofill t fill t eofill
0.5 setgray t fill
showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r72 -o v.prn v.ps; echo "exit $?"
python3 "$CASES/../../tools/lips.py" v.prn --body
