# Masked images on the PDF writer. At 1.3 ImageType 3 writes its mask as an
# image mask XObject and the image with /Mask naming it; ImageType 4 keeps
# its key as a /Mask range; a one-bit ImageType 4 keyed on 0 becomes an
# image mask painted with the colour of Decode[1]. ImageType 103 gives
# /SMask (in DeviceGray, with its /Matte) at 1.4 and is rasterised at 1.3.
# Page 1 renders through pdftoppm and through qm as qm renders the job, at
# each level below.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 "$@" 2>&1; }
for level in 1.3 1.4; do
  run -dCompatibilityLevel=$level -o m$level.pdf "$CASES/masks.ps"
  qpdf --check m$level.pdf >/dev/null 2>&1; echo "$level qpdf --check: $?"
done
/usr/bin/python3 - m1.3.pdf m1.4.pdf <<'PY'
import sys, re, zlib, pikepdf
for name in sys.argv[1:]:
    pdf = pikepdf.open(name)
    print('---', name)
    for n, page in enumerate(pdf.pages, 1):
        xo = page.Resources.get('/XObject', {})
        for k in sorted(xo.keys(), key=lambda k: int(xo[k].objgen[0])):
            x = xo[k]
            entries = []
            for key in ('/ImageMask', '/ColorSpace', '/Width', '/Height'):
                if key in x:
                    entries.append('%s %s' % (key, x[key]))
            if '/Mask' in x:
                m = x.Mask
                entries.append('/Mask ' + (str([int(v) for v in m]) if isinstance(m, pikepdf.Array)
                                           else 'image mask %s' % bool(m.get('/ImageMask'))))
            if '/SMask' in x:
                s = x.SMask
                entries.append('/SMask %s Matte %s' % (s.ColorSpace, [float(v) for v in s.Matte]))
            print('page', n, ' '.join(entries))
        text = page.Contents.read_bytes().decode('latin-1')
        m = re.search(r'(\S+ \S+ \S+ rg|\S+ g)\s+q [^\n]*cm\nBI\n/IM true', text)
        if m:
            print('page', n, 'image mask painted with', m.group(1))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm "$CASES/masks.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm m1.3.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no -f 1 -l 1 m1.3.pdf poppler
echo "page 1 pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-1.ppm direct-1.ppm)"
echo "page 1 qm: $(python3 "$CASES/pixcmp.py" same back-1.ppm direct-1.ppm)"
# At 1.2, which has no masked images, ImageTypes 3 and 4 are drawn by the
# library into a raster whose mask records the pixels painted, written as
# the raster's image clipped to them: no /Mask, each image after "W n".
run -dCompatibilityLevel=1.2 -o m1.2.pdf "$CASES/masks.ps"
qpdf --check m1.2.pdf >/dev/null 2>&1; echo "1.2 qpdf --check: $?"
pdfimages -list m1.2.pdf | awk 'NR > 2 { print "1.2 page", $1, $3, $4 "x" $5, $6 }'
/usr/bin/python3 - m1.2.pdf <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
xo = page.Resources.XObject
print('1.2 /Mask entries:', sum(1 for k in xo.keys() if '/Mask' in xo[k]))
lines = page.Contents.read_bytes().decode('latin-1').split('\n')
print('1.2 clips:', lines.count('W n'), 'placed by', [l for l in lines if l.endswith('cm q')])
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back12-%d.ppm m1.2.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no -f 1 -l 1 m1.2.pdf poppler12
echo "1.2 page 1 pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler12-1.ppm direct-1.ppm)"
echo "1.2 page 1 qm: $(python3 "$CASES/pixcmp.py" same back12-1.ppm direct-1.ppm)"
# The clip of a mask that changes often is written in portions whose paths
# keep within MaxClipPathSize / 4 changes between clear and set pixels:
# whole rows while they fit (equal rows free), else parts of a row; "Q q"
# between portions. Each page matches the job.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o pdirect.ppm "$CASES/maskportions.ps" 2>&1
for size in 12000 400 100; do
  run -dCompatibilityLevel=1.2 -dMaxClipPathSize=$size -o p$size.pdf "$CASES/maskportions.ps"
  /usr/bin/python3 - p$size.pdf $size <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
lines = pdf.pages[0].Contents.read_bytes().decode('latin-1').split('\n')
runs, n = [], 0
for l in lines:
    if l == 'n':
        n = 0
    elif l.endswith(' l h'):
        n += 1
    elif l == 'W n':
        runs.append(n)
depth = 0
for l in lines:
    for op in l.split():
        depth += {'q': 1, 'Q': -1}.get(op, 0)
print(sys.argv[2], 'portions:', len(runs), 'resets:', lines.count('Q q'), 'runs:', runs[:6],
      'balanced:', depth == 0)
PY
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o pback.ppm p$size.pdf 2>&1
  pdftoppm -r 72 -aa no -aaVector no -singlefile p$size.pdf ppoppler
  echo "$size pdftoppm: $(python3 "$CASES/pixcmp.py" near ppoppler.ppm pdirect.ppm) qm: $(python3 "$CASES/pixcmp.py" same pback.ppm pdirect.ppm)"
done
# With PatternImagemask the masks stay image masks: ImageType 3's mask and
# ImageType 4's colour key (made from the samples) are stencils painted in a
# Pattern whose single cell paints the image.
run -dCompatibilityLevel=1.2 -dPatternImagemask -o pim.pdf "$CASES/masks.ps"
qpdf --check pim.pdf >/dev/null 2>&1; echo "PatternImagemask qpdf --check: $?"
/usr/bin/python3 - pim.pdf <<'PY'
import re, sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
content = page.Contents.read_bytes().decode('latin-1')
pats, xo = page.Resources.Pattern, page.Resources.XObject
for m in re.finditer(r'q (/R\d+) cs (/R\d+) scn q ([^\n]*) cm\n(/R\d+) Do', content):
    p, x = pats[m.group(2)], xo[m.group(4)]
    image = xo['/' + p.read_bytes().decode().split()[0][1:]]
    print('PatternImagemask: stencil', bool(x.ImageMask), 'at', m.group(3), '| cell',
          [float(v) for v in p.BBox], 'steps', float(p.XStep), float(p.YStep), 'Matrix',
          [float(v) for v in p.Matrix], '| paints', image.ColorSpace, int(image.Width))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o pimback-%d.ppm pim.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no -f 1 -l 1 pim.pdf pimpoppler
echo "PatternImagemask page 1 pdftoppm: $(python3 "$CASES/pixcmp.py" near pimpoppler-1.ppm direct-1.ppm)"
echo "PatternImagemask page 1 qm: $(python3 "$CASES/pixcmp.py" same pimback-1.ppm direct-1.ppm)"
# Masked images whose raster would pass 16 MB take that way too at 1.2,
# without PatternImagemask: no raster, and the page read back matches the
# job (checked through qm alone: pdftoppm averages the samples of images it
# shrinks, twelve to a pixel here).
run -dCompatibilityLevel=1.2 -o big.pdf "$CASES/maskbig.ps"
qpdf --check big.pdf >/dev/null 2>&1; echo "large qpdf --check: $?"
/usr/bin/python3 - big.pdf <<'PY'
import re, sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
content = pdf.pages[0].Contents.read_bytes().decode('latin-1')
print('large: painted through patterns', len(re.findall(r' cs /R\d+ scn q ', content)),
      'clips', content.count('W n'))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o bigdirect.ppm "$CASES/maskbig.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o bigback.ppm big.pdf 2>&1
echo "large qm: $(python3 "$CASES/pixcmp.py" within bigback.ppm bigdirect.ppm)"
