# An image mask drawn far below its own resolution (72 samples into 10
# device pixels, 7.2 samples a pixel, as a PDF writer's 720 dpi glyph drawn
# back at 100 dpi) paints a device pixel when the sample at its centre is
# set: a stroke at least a pixel wide is kept wherever it lies; a narrower
# one (a glyph's 5-sample stem) only where it crosses pixel centres. For
# strokes of 1 to 8 samples across 8 positions a sample apart: in how many
# of them the stroke left ink.
cat >mask.ps <<'PS'
/vstroke { /c exch def /w exch def /s 72 9 mul string def
  0 1 71 { /r exch def c 1 c w add 1 sub { /x exch def
     s r 9 mul x 8 idiv add 2 copy get 128 x 8 mod neg bitshift or put } for } for s } def
/hstroke { /c exch def /w exch def /s 72 9 mul string def
  c 1 c w add 1 sub { /r exch def 0 1 8 { s exch r 9 mul add 255 put } for } for s } def
1 1 8 { /w exch def
  0 1 7 { /ph exch def
    gsave 20 w 30 mul add 20 ph 12 mul add translate 10 10 scale
    72 72 true [72 0 0 -72 0 72] w 30 ph add vstroke imagemask grestore
    gsave 300 w 30 mul add 20 ph 12 mul add translate 10 10 scale
    72 72 true [72 0 0 -72 0 72] w 30 ph add hstroke imagemask grestore
  } for } for
showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -o mask.pgm mask.ps 2>&1
/usr/bin/python3 - <<'PY'
from PIL import Image
im = Image.open('mask.pgm').convert('L')
W, H = im.size
for kind, x0 in (('vertical', 20), ('horizontal', 300)):
    res = []
    for w in range(1, 9):
        kept = 0
        for ph in range(8):
            bx, by = x0 + w * 30, H - (20 + ph * 12) - 10
            kept += any(im.getpixel((x, y)) < 128 for x in range(bx, bx + 10) for y in range(by, by + 10))
        res.append('%d:%d' % (w, kept))
    print(kind, 'strokes, samples wide:kept of 8:', ' '.join(res))
PY
