# Pages of embedded fonts against pdftoppm at 72 and 150 dpi: a Type 1 PFB
# (TeX Gyre Termes), a TrueType font with /WinAnsiEncoding and a Type 0 font
# over a CIDFontType 2 (DejaVu Sans), in several sizes and in rendering
# modes 0, 1 and 2, each with the file's Widths. Both are rendered without
# anti-aliasing; a pixel passes when one in its 3 x 3 neighbourhood in the
# other raster is within 48 in every channel, a page when at most 0.5 % of
# its pixels fail (tests/tools/rastercmp.py).
. "$CASES/lib.sh"
tools=$CASES/../../tools
PFB=$(dpkg -L tex-gyre | grep -m1 '/qtmr\.pfb$')
AFM=$(dpkg -L tex-gyre | grep -m1 '/qtmr\.afm$')
TTF=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
W1=$(python3 - "$AFM" <<'PY'
import re, sys
w = {}
for line in open(sys.argv[1], encoding='latin-1'):
    m = re.match(r'C (\d+) ; WX (\d+)', line)
    if m:
        w[int(m.group(1))] = int(m.group(2))
print('/FirstChar 32 /LastChar 126 /Widths [%s]' % ' '.join(str(w.get(c, 0)) for c in range(32, 127)))
PY
)
W2=$(/usr/bin/python3 - "$TTF" <<'PY'
import sys
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1]); cmap = f.getBestCmap(); hmtx = f['hmtx']; upm = f['head'].unitsPerEm
print('/FirstChar 32 /LastChar 126 /Widths [%s]' % ' '.join(str(round(hmtx[cmap[c]][0] * 1000 / upm)) for c in range(32, 127)))
PY
)
python3 "$tools/fontfilepdf.py" t1.pdf "BT /F1 24 Tf 5 70 Td (Hamburg) Tj /F1 14 Tf 0 -25 Td (Quoted text) Tj 1 Tr 0 -25 Td (Mode one) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /TeXGyreTermes-Regular $W1 /FontDescriptor 6 0 R >>" FontFile "$PFB"
python3 "$tools/fontfilepdf.py" tt.pdf "BT /F1 24 Tf 5 70 Td (Hamburg) Tj /F1 14 Tf 0 -25 Td (Quoted text) Tj 2 Tr 0 -25 Td (Mode two) Tj ET" \
  "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding $W2 /FontDescriptor 6 0 R >>" FontFile2 "$TTF"
# Glyphs 43 68 80 69 88 85 74 of DejaVu Sans: Hamburg.
python3 "$tools/fontobjspdf.py" cid.pdf "BT /F1 24 Tf 5 70 Td <002B00440050004500580055004A> Tj /F1 12 Tf 0 -30 Td <002B0044> Tj ET" \
  "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [6 0 R] >>" \
  "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R >>" \
  "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontFile2 8 0 R >>" "file:$TTF"
for f in t1 tt cid; do
  for r in 72 150; do
    "$QM" -q -dBATCH -dNOPAUSE -r$r -sDEVICE=ppmraw -sOutputFile=q$f$r.ppm $f.pdf
    pdftoppm -aa no -aaVector no -r $r $f.pdf p$f$r
    echo "$f at $r dpi: $(python3 "$tools/rastercmp.py" q$f$r.ppm p$f$r-1.ppm)"
  done
done
echo "== a groff page: standard fonts by name (both sides take TeX Gyre: pdftoppm through this fontconfig setup)"
peer_fonts
printf '.TL\nA groff page\n.PP\nText in Times, \\fBbold\\fP and \\fIitalic\\fP, then\n.ft H\nHelvetica\n.ft R\nagain.\n.sp\n.ps 18\nLarger text.\n' > g.ms
groff -ms -Tpdf g.ms > g.pdf
for r in 72 150; do
  "$QM" -q -dBATCH -dNOPAUSE -r$r -sDEVICE=ppmraw -sOutputFile=qg$r.ppm g.pdf
  pdftoppm -aa no -aaVector no -r $r g.pdf pg$r
  echo "groff at $r dpi: $(python3 "$tools/rastercmp.py" qg$r.ppm pg$r-1.ppm)"
done
