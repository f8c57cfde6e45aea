# execform on a 100x100 gray page: each pair of pages, a form run through
# execform at the origin and after a translation, and its PaintProc run by
# hand under gsave, concat and a clip to the box, must give the same pixels.
# The first pair is scaled down so that the box clips the PaintProc's fill.
cat >form.ps <<'PS'
/F << /FormType 1 /BBox [0 0 50 50] /Matrix [2 0 0 2 0 0]
      /PaintProc { pop 0 0 100 100 rectfill } >> def
/ByHand { gsave [2 0 0 2 0 0] concat 0 0 50 50 rectclip 0 0 100 100 rectfill grestore } def
gsave 0.3 0.3 scale F execform 100 50 translate 0.5 setgray F execform grestore
F /Implementation known = F /Implementation get ==
showpage
gsave 0.3 0.3 scale ByHand 100 50 translate 0.5 setgray ByHand grestore showpage
F execform 50 0 translate F execform showpage
ByHand 50 0 translate ByHand showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=p%d.pgm form.ps
cmp p1.pgm p2.pgm && echo scaled: execform paints as the PaintProc by hand
cmp p3.pgm p4.pgm && echo unscaled: execform paints as the PaintProc by hand
# What the scaled page holds: black 30x30 at the origin, gray from 30,15.
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
from pgm import read_pgm
w, h, px = read_pgm('p1.pgm')
counts = {}
for v in px: counts[v] = counts.get(v, 0) + 1
print(sorted(counts.items()))
PY
