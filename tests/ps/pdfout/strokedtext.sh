# Stroked text (rendering modes 1 and 5, large glyphs and small cached
# ones, and mode 2 beside them) written by the PDF writer comes back
# stroked: the written page draws as the input does, through qm and
# pdftoppm, and the large "O" of mode 1 is stroked, not filled.
/usr/bin/python3 - <<'PY'
content = (b"BT /F1 120 Tf 3 w 1 Tr 20 60 Td (O) Tj ET\n"
           b"BT /F1 12 Tf 0.5 w 1 Tr 150 160 Td (stroked small) Tj ET\n"
           b"BT /F1 60 Tf 2 w 5 Tr 150 90 Td (HI) Tj ET 0 0 1 rg 150 90 100 30 re f\n"
           b"BT /F1 40 Tf 1 0 0 RG 2 w 2 Tr 150 30 Td (B) Tj ET\n")
objs = [b"<</Type/Catalog/Pages 2 0 R>>", b"<</Type/Pages/Kids[3 0 R]/Count 1>>",
        b"<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Resources<</Font<</F1 5 0 R>>>>/Contents 4 0 R>>",
        b"<</Length %d>>stream\n" % len(content) + content + b"endstream",
        b"<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"]
out, offs = b"%PDF-1.4\n", []
for i, o in enumerate(objs, 1):
    offs.append(len(out))
    out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offs)
out += b"trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open('in.pdf', 'wb').write(out)
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o out.pdf in.pdf 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm in.pdf 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back.ppm out.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
echo "qm drawn back: $(python3 "$CASES/pixcmp.py" near back.ppm direct.ppm)"
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-1.ppm direct.ppm)"
/usr/bin/python3 - <<'PY'
from PIL import Image
im = Image.open('back.ppm').convert('L')
# Across the "O" at its middle height: its outer outline inked, the ring
# between the two outlines white (a filled "O" inks it).
print('O outline inked:', im.getpixel((24, 106)) < 128, 'ring white:', im.getpixel((30, 106)) > 200)
PY
