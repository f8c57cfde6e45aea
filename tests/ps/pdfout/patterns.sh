# Tiling patterns at 1.4 and 1.3: each PostScript pattern becomes a Pattern
# whose content is its PaintProc (after the scaling line), used by name
# with "scn"; one pattern filled twice is one object; the scaled one has its
# scale in /Matrix; the uncoloured one is painted with its components before
# the name in [/Pattern /DeviceRGB]. At 1.3 the first uncoloured pattern of
# the page is preceded by "q q Q Q", once. The pages match, at 72 and 720 dpi.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false -dCompressFonts=false "$@" 2>&1; }
run -r72 -o pat.pdf "$CASES/patterns.ps"
qpdf --check pat.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 - pat.pdf <<'PY'
import sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
pats = page.Resources.Pattern
for name in sorted(pats.keys(), key=lambda n: int(n[2:])):
    p = pats[name]
    print(name, 'PaintType', int(p.PaintType), 'Matrix', [float(x) for x in p.Matrix],
          'Steps', float(p.XStep), float(p.YStep), 'BBox', [float(x) for x in p.BBox])
    print('  content:', ' | '.join(l for l in p.read_bytes().decode('latin-1').split('\n') if l))
print('spaces:', sorted(' '.join(str(x) for x in v) for k, v in page.Resources.ColorSpace.items()))
content = page.Contents.read_bytes().decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith(' scn')))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm "$CASES/patterns.ps" 2>&1
pdftoppm -r 72 -aa no -aaVector no -singlefile pat.pdf poppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler.ppm direct.ppm)"
run -o pat720.pdf "$CASES/patterns.ps"
pdftoppm -r 72 -aa no -aaVector no -singlefile pat720.pdf poppler720
echo "at 720 dpi: $(python3 "$CASES/pixcmp.py" near poppler720.ppm direct.ppm)"
run -r72 -dCompatibilityLevel=1.3 -o pat13.pdf "$CASES/patterns.ps"
python3 - pat13.pdf <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
content = re.search(rb'stream\n(.*?)endstream', data, re.S).group(1).decode('latin-1')
print('at 1.3:', ' | '.join(l for l in content.split('\n') if l.endswith(' scn') or l == 'q q Q Q'))
PY
pdftoppm -r 72 -aa no -aaVector no -singlefile pat13.pdf poppler13
echo "at 1.3: $(python3 "$CASES/pixcmp.py" near poppler13.ppm direct.ppm)"
