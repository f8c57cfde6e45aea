# Shadings at 1.4: a shading pattern and shfill become PatternType 2 over a
# Shading; an axial one without extension has no /Extend, one with only the
# first end extended [true false]; a Coons mesh given as numbers is packed
# with 24-bit coordinates and the exact coordinate Decode. The pages match
# the direct rendering at 72 and 720 dpi.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false "$@" 2>&1; }
run -r72 -o sh.pdf "$CASES/shadings.ps"
qpdf --check sh.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 - sh.pdf <<'PY'
import sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
pats = page.Resources.Pattern
for name in sorted(pats.keys(), key=lambda n: int(n[2:])):
    p = pats[name]
    sh = p.Shading
    keys = {str(k): v for k, v in sh.items() if k not in ('/Function', '/Length', '/ColorSpace')}
    show = ' '.join('%s %s' % (k, [float(x) for x in v] if isinstance(v, pikepdf.Array) else v)
                    for k, v in sorted(keys.items()))
    print(name, 'PatternType', int(p.PatternType), 'Matrix', [float(x) for x in p.Matrix], show)
    if int(sh.ShadingType) == 6:
        data = sh.read_bytes()
        # flag, then 12 points of 3 + 3 bytes, then 4 colours of 3 x 2 bytes
        print('  mesh bytes', len(data), 'flag', data[0], 'first x', int.from_bytes(data[1:4], 'big'),
              'first colour', [int.from_bytes(data[73 + 2 * i:75 + 2 * i], 'big') for i in range(3)])
content = page.Contents.read_bytes().decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith(' scn')))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm "$CASES/shadings.ps" 2>&1
pdftoppm -r 72 -aa no -aaVector no -singlefile sh.pdf poppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler.ppm direct.ppm)"
run -o sh720.pdf "$CASES/shadings.ps"
pdftoppm -r 72 -aa no -aaVector no -singlefile sh720.pdf poppler720
echo "at 720 dpi: $(python3 "$CASES/pixcmp.py" near poppler720.ppm direct.ppm)"
# At 1.2, whose PDF has no shadings, each fill is an image of its area:
# "q", the path as a clip and "W n", the raster's placement with " cm q",
# the outlines of the pieces the shading paints (its coverage paths, in the
# raster's coordinates) with "W n", the image, "Q Q"; so a shading that
# leaves pixels alone (the radial one inside its first circle) paints only
# where it paints. The radial fill's first piece goes out alone (it was
# recorded in the mask, which the next outline ends). A fill
# above MaxShadingBitmapSize is painted at a fraction of the resolution:
# 160 x 60 pixels of 3 components over 7200 is 4, by 2 each way; over 3000,
# 9.6, by 4 each way; over 5000, 5.76, by 2 and 4.
run -r72 -dCompatibilityLevel=1.2 -o sh12.pdf "$CASES/shadings.ps"
qpdf --check sh12.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
echo "at 1.2: $(head -c 8 sh12.pdf), shadings $(grep -a -c 'ShadingType' sh12.pdf), images $(grep -a -c '/Subtype/Image' sh12.pdf)"
python3 - sh12.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
content = re.search(rb'stream\n(.*?)endstream', data, re.S).group(1).decode('latin-1')
fills = content.split('Q Q\n')
print('first fill:', ' | '.join(fills[0].split('\n')[1:]))
print('fills clipped to their outlines:', sum(1 for f in fills if 'h\nW n\nq ' in f),
      'images in each:', [f.count(' Do') for f in fills if ' Do' in f])
PY
pdftoppm -r 72 -aa no -aaVector no -singlefile sh12.pdf poppler12
echo "at 1.2: $(python3 "$CASES/pixcmp.py" near poppler12.ppm direct.ppm)"
for size in 7200 3000 5000; do
  run -r72 -dCompatibilityLevel=1.2 -dMaxShadingBitmapSize=$size -o sub$size.pdf "$CASES/shadings.ps"
  /usr/bin/python3 - sub$size.pdf $size <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
first = page.Contents.read_bytes().decode('latin-1').split('Q Q\n')[0].split('\n')
at = [i for i, l in enumerate(first) if l.endswith('cm q')][0]
image = [l for l in first[at:] if l.startswith('q ') and l.endswith(' cm')][0]
# The raster's placement, then the image's within it (width, height).
print('MaxShadingBitmapSize', sys.argv[2] + ':', first[at], '|', image)
PY
done
# At half the resolution the page still matches the job.
pdftoppm -r 72 -aa no -aaVector no -singlefile sub7200.pdf subpoppler
echo "MaxShadingBitmapSize 7200: $(python3 "$CASES/pixcmp.py" near subpoppler.ppm direct.ppm)"
