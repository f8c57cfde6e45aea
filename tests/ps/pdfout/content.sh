# The page contents the PDF writer writes, uncompressed: the scaling line,
# clips mirrored in q/Q, colours written once, large coordinates scaled,
# far-off rectangles dropped, both fill rules, strokes, caps, joins, dashes.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false "$@" 2>&1; }
contents() {  # the first content stream of FILE
  python3 - "$1" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
m = re.search(rb'stream\n(.*?)endstream', data, re.S)
sys.stdout.write(m.group(1).decode('latin-1'))
PY
}
cat > clip.ps <<'PS'
0.5 setgray
gsave newpath 0 0 moveto 300 0 lineto 300 300 lineto closepath clip
newpath 10 10 moveto 100 10 lineto 100 100 lineto fill
newpath 20 20 moveto 120 20 lineto 120 120 lineto eofill
grestore
newpath 200 200 moveto 250 200 lineto 250 250 lineto fill
newpath 0 0 moveto 20000 0 lineto 20000 10 lineto fill
40000 0 moveto 40100 0 lineto 40100 100 lineto 40000 100 lineto closepath fill
2 setlinecap 1 setlinejoin [3 2] 1 setdash 3 setlinewidth
newpath 10 400 moveto 100 450 lineto 200 400 lineto stroke
showpage
PS
run -r72 -o clip.pdf clip.ps
contents clip.pdf
echo "--- 720 dpi"
run -o clip720.pdf clip.ps
contents clip720.pdf | head -1
