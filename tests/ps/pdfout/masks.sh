# Masked images on the PDF writer. At 1.3 ImageType 3 writes its mask as an
# image mask XObject and the image with /Mask naming it; ImageType 4 keeps
# its key as a /Mask range; a one-bit ImageType 4 keyed on 0 becomes an
# image mask painted with the colour of Decode[1]. ImageType 103 gives
# /SMask (in DeviceGray, with its /Matte) at 1.4 and is rasterised at 1.3.
# Page 1 renders through pdftoppm and through qm as qm renders the job.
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
