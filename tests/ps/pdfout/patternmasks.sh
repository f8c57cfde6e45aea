# Masks painted with a tiling-pattern colour (here glyphs) are written in
# that colour: the Pattern space and name with "scn" before the glyphs, an
# uncoloured pattern with its components in the device's space, and no
# rectangles of rasterised pixels. The coloured text renders back through
# qm as qm renders the job (poppler draws patterned bitmap glyphs in other
# colours; qm's reader stops at the uncoloured one, so that part is read
# back only for its structure, and the whole page through ps2write).
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -dCompressPages=false -o out.pdf "$CASES/patternmasks.ps" 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 - out.pdf <<'PY'
import re, sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
content = page.Contents.read_bytes().decode('latin-1')
lines = [l for l in content.split('\n') if l]
print('colours:', ' | '.join(re.sub(r'/R\d+', '/R', l) for l in lines if l.endswith(' scn')))
print('glyphs shown:', sum(1 for l in lines if l.startswith('BT ')))
print('rectangles:', sum(1 for l in lines if l.endswith(' re f')))
pats = page.Resources.Pattern
print('patterns:', sorted(int(pats[k].PaintType) for k in pats.keys()))
for l in lines:
    m = re.match(r'/(R\d+) cs .*?/(R\d+) scn', l)
    if m:
        cs = page.Resources.ColorSpace['/' + m.group(1)]
        print(' ', ' '.join(str(x) for x in cs), 'PaintType', int(pats['/' + m.group(2)].PaintType))
PY
# The coloured line alone, rendered back.
sed 's/^50 500 moveto (Mask) show$//' "$CASES/patternmasks.ps" > colored.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o colored.pdf colored.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm colored.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back.ppm colored.pdf 2>&1
echo "qm: $(python3 "$CASES/pixcmp.py" near back.ppm direct.ppm)"
# Through ps2write (one current colour, so the pattern is the stroke colour
# too) the whole page, both patterns, reads back as the job.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -o out.ps "$CASES/patternmasks.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-all.ppm "$CASES/patternmasks.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-ps.ppm out.ps 2>&1
echo "ps2write: $(python3 "$CASES/pixcmp.py" near back-ps.ppm direct-all.ppm)"
