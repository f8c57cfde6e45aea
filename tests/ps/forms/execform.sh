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
python3 - <<'PY'
def pgm(name):
    data = open(name, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] != b'\n': pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace(): pos += 1
        fields.append(data[start:pos])
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:]
w, h, px = pgm('p1.pgm')
counts = {}
for v in px: counts[v] = counts.get(v, 0) + 1
print(sorted(counts.items()))
PY
