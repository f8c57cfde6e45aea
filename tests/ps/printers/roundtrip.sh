# Pages with text, strokes and a gray ramp, read back from the PCL XL stream
# by the test reader, equal qm's pbmraw rendering (lj5mono) and pgmraw
# rendering (lj5gray) of the same pages: 203 pixels a row, so rows end
# inside a byte and inside a word. The grays are among the 256 levels both
# gray devices state exactly (pgmraw truncates the others, the gray defaults
# round them).
cat >p.ps <<'PS'
/Times-Roman findfont 24 scalefont setfont
0 1 15 { dup 15 div setgray 12 mul 4 add 4 12 40 rectfill } for
0 setgray 10 60 moveto (Quill 1) show
3 setlinewidth 0.2 setgray 20 100 moveto 80 140 120 40 190 130 curveto stroke
showpage
0.6 setgray 0 0 203 150 rectfill 1 setgray 30 30 moveto (Page 2) show
gsave 20 90 translate 160 20 scale 64 1 8 [64 0 0 1 0 0]
  { 64 string 0 1 63 { 2 copy dup 4 mul put pop } for } image grestore
0 setgray 1 setlinewidth [4 2] 0 setdash 5 140 moveto 198 10 lineto stroke
showpage
PS
args="-q -dBATCH -dNOPAUSE -r72 -g203x150"
"$QM" $args -sDEVICE=lj5mono -sOutputFile=mono.prn p.ps || echo "lj5mono failed"
"$QM" $args -sDEVICE=lj5gray -sOutputFile=gray.prn p.ps || echo "lj5gray failed"
"$QM" $args -sDEVICE=pbmraw -sOutputFile=p%d.pbm p.ps || echo "pbmraw failed"
"$QM" $args -sDEVICE=pgmraw -sOutputFile=p%d.pgm p.ps || echo "pgmraw failed"
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
import pclxl
from pgm import pnm_fields, read_pgm

def read_pbm_gray(path):
    data = open(path, 'rb').read()
    fields, pos = pnm_fields(data, 0, 3)
    w, h = int(fields[1]), int(fields[2])
    raster, stride = data[pos + 1:], (w + 7) // 8
    return w, h, bytes(0 if raster[y * stride + x // 8] >> (7 - x % 8) & 1 else 255
                       for y in range(h) for x in range(w))

for dev, prn, reader, ext in (('lj5mono', 'mono.prn', read_pbm_gray, 'pbm'),
                              ('lj5gray', 'gray.prn', read_pgm, 'pgm')):
    job = pclxl.read(open(prn, 'rb').read())
    print('%s: %d pages' % (dev, len(job['pages'])))
    for i, page in enumerate(job['pages']):
        w, h, want = reader('p%d.%s' % (i + 1, ext))
        got = pclxl.page_gray(page)
        levels = len(set(got))
        same = (page.width, page.height) == (w, h) and got == want
        print('  page %d: %dx%d, %d gray levels, %s' % (
            i + 1, page.width, page.height, levels,
            'equal to %s' % ext if same else 'DIFFERS from %s' % ext))
PY
