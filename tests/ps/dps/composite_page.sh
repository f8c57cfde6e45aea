# Copy composite of a square on a 24-bit page paints what an ImageType 2
# image read back as RGB samples paints.
run() {
  "$QM" -q -dBATCH -dNOPAUSE -dNOOUTERSAVE -sDEVICE=ppmraw -r72 -g40x20 -sOutputFile="$1" -c "
    0 0 1 setrgbcolor 2 12 6 6 rectfill 1 0 0 setrgbcolor 4 14 2 2 rectfill
    $2 showpage"
}
run copy.ppm '2 12 6 6 null 20 12 Copy composite'
run image.ppm '/g gstate def gsave 20 12 translate << /ImageType 2 /ImageMatrix matrix
    /DataSource g /XOrigin 2 /YOrigin 12 /Width 6 /Height 6 >> image grestore'
run plain.ppm ''
cmp copy.ppm image.ppm && echo same
cmp -s copy.ppm plain.ppm || echo painted
