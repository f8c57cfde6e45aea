# Text on the PDF writer: glyph bitmaps become Type 3 bitmap fonts, which
# pdffonts reports embedded, one for each font and size shown. Each char
# proc gives its width, "d1" with the bitmap's box and a "cm" placing the
# bitmap in that box; the same bitmap shown again is the same glyph; more
# than 256 glyphs of one font and size take more fonts. The pages render
# through pdftoppm as qm renders the job.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o out.pdf "$CASES/text.ps" 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
pdffonts out.pdf | awk 'NR > 2 { print "font:", $2, $3, "emb", $5 }' | sort | uniq -c
/usr/bin/python3 - out.pdf <<'PY'
import sys, re, pikepdf
pdf = pikepdf.open(sys.argv[1])
for n, page in enumerate(pdf.pages, 1):
    fonts = page.Resources.Font
    counts, bad = [], 0
    for name in fonts.keys():
        f = fonts[name]
        procs = f.CharProcs
        counts.append(len(procs.keys()))
        assert len(f.Widths) == len(procs.keys()) == int(f.LastChar) + 1
        for k in procs.keys():
            m = re.match(rb'(\S+) 0 (-?\d+) (-?\d+) (-?\d+) (-?\d+) d1\n(\d+) 0 0 (\d+) (-?\d+) (-?\d+) cm\nBI\n', procs[k].read_bytes())
            llx, lly, urx, ury, w, h, tx, ty = map(int, m.groups()[1:])
            if (llx, lly, urx, ury) != (tx, ty, tx + w, ty + h):
                bad += 1
    # Glyphs are shown as the strings of TJ arrays, a code of two hex
    # digits each.
    shows = sum(len(s) // 2 for a in re.findall(rb'\[([^\]]*)\] TJ', page.Contents.read_bytes())
                for s in re.findall(rb'<([0-9a-f]+)>', a))
    print('page', n, 'glyphs per font', sorted(counts), 'shown', shows, 'inconsistent char procs', bad)
# The box glyph is the last one page 1 shows: the last code of the last
# string, in the font the last Tf before it set.
name = code = None
for m in re.finditer(rb'/(R\d+) 1 Tf|<([0-9a-f]+)>', pdf.pages[0].Contents.read_bytes()):
    if m.group(1):
        name = m.group(1)
    else:
        code = m.group(2)[-2:]
f = pdf.pages[0].Resources.Font['/' + name.decode()]
differences = list(f.Encoding.Differences)
last = f.CharProcs[str(differences[1 + int(code, 16)])].read_bytes().split(b'\n')
print('the box glyph:', last[0].decode(), '/', last[1].decode())
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm "$CASES/text.ps" 2>&1
pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
for page in 1 2 3; do
  echo "page $page pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-$page.ppm direct-$page.ppm)"
done
