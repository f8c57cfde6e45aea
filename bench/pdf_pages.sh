#!/usr/bin/env bash
# Painting PDF pages, qm against pdftoppm on the same generated pages: many
# small fills and long stroked curves on letter-size pages, at 150 and 300
# dpi; qm's ppmraw against plain pdftoppm and its png16m against pdftoppm
# -png. Both sides run alternately, one warm-up and then RUNS timed runs
# each; pages per second of each and the ratio of their times (qm /
# pdftoppm; under 1.0 means qm is faster) are printed. Pages of images (DCT,
# Flate, colour-key and stencil masks), shading pages, transparency pages and
# text pages (embedded Type 1, TrueType and CID fonts) and a pdflatex
# document of some 30 pages (when pdflatex is installed) close the table. Not a test: nothing
# is asserted. Writing PDF (duzudide against pdftocairo -pdf) is timed by bench/pdfwrite.sh. At 300 dpi MaxBitmap is raised so that qm keeps the page in
# one buffer, as pdftoppm does; the banded rows keep it low so that the page
# goes through the command list, rendered with 0 and 4 render threads.
#
#   bench/pdf_pages.sh                 QM=/path/to/qm bench/pdf_pages.sh
#
# Where a PDF page's time goes: qm -dPDFPROFILE wraps, at the document's
# first run of tokens, every content operator (pdfopdict) and every
# procedure of the PDF interpreter (pdfdict, QM_PDF_ProcSet, the //name
# references in their bodies included) in a procedure that reports its entry
# and exit, and at the end of each document prints on the error output one
# line per name, by self time: calls, inclusive milliseconds (outermost
# calls only), self milliseconds (the operators a procedure runs count as
# its own), self share of the time since the first call, "operator" for a
# content operator or "proc" for a procedure, and the name. The wrapping
# adds some 10% to a run; without the switch nothing of it exists. E.g.
#   qm -q -dBATCH -dNOPAUSE -dPDFPROFILE -sDEVICE=nullpage doc.pdf 2>&1 | head -25
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export QM_TOOLS="$root/tests/tools"  # pdfobjs.pdf_bytes writes the generated files
runs=${RUNS:-5}
pages=${PAGES:-10}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/qm-bench-pdf-pages}
mkdir -p "$work"
. "$root/bench/bench_qm.sh"
bench_qm "$root"
for tool in pdftoppm python3 bc cjpeg; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench/pdf_pages.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -s "$work/pages.pdf" ]; then
  python3 - "$work/pages.pdf" "$pages" <<'PY'
import os, random, sys, zlib
out_path, pages = sys.argv[1], int(sys.argv[2])
rnd = random.Random(5)
def n(v): return ('%.2f' % v).rstrip('0').rstrip('.')
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
kids = []
for i in range(pages):
    ops = []
    for _ in range(3000):   # small fills
        ops.append('%s %s %s rg %s %s %s %s re f' % (n(rnd.random()), n(rnd.random()), n(rnd.random()),
                   n(rnd.uniform(0, 600)), n(rnd.uniform(0, 780)), n(rnd.uniform(1, 12)), n(rnd.uniform(1, 12))))
    for _ in range(60):     # long curves
        ops.append('%s w %s G %s %s m' % (n(rnd.uniform(0.5, 6)), n(rnd.random()), n(rnd.uniform(0, 612)), n(rnd.uniform(0, 792))))
        for _ in range(20):
            ops.append(' '.join(n(rnd.uniform(0, 612 if k % 2 == 0 else 792)) for k in range(6)) + ' c')
        ops.append('S')
    data = zlib.compress('\n'.join(ops).encode())
    pn, cn = 3 + 2 * i, 4 + 2 * i
    kids.append('%d 0 R' % pn)
    objs[pn] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>' % cn).encode()
    objs[cn] = b'<< /Length %d /Filter /FlateDecode >>\nstream\n' % len(data) + data + b'\nendstream'
objs[2] = ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join(kids), pages)).encode()
sys.path.insert(0, os.environ['QM_TOOLS'])
from pdfobjs import pdf_bytes
open(out_path, 'wb').write(pdf_bytes(objs))
PY
fi

# Image pages: a DCT photo-like picture, a Flate RGB one and a colour-key
# masked Flate gray one over a stencil mask.
if [ ! -s "$work/images.pdf" ]; then
  python3 - "$work/pic.ppm" <<'PY2'
import sys
for path, w in ((sys.argv[1], 600), (sys.argv[1] + '.200', 200)):
    data = bytes(v for y in range(w) for x in range(w) for v in ((x * 3 + y) & 255, (y * 2) & 255, (x ^ y) & 255))
    open(path, 'wb').write(b'P6\n%d %d\n255\n' % (w, w) + data)
PY2
  # The DCT picture has 200 x 200 samples: the DCTDecode filter does not
  # finish on the 600 x 600 one (a fault of the filter, left to its owner).
  cjpeg -quality 85 "$work/pic.ppm.200" > "$work/pic.jpg"
  python3 - "$work/images.pdf" "$work/pic.ppm" "$work/pic.jpg" "$pages" <<'PY2'
import os, sys, zlib
out_path, ppm, jpg, pages = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rgb = open(ppm, 'rb').read().split(b'\n', 3)[3]
gray = bytes((x + y) & 255 for y in range(600) for x in range(600))
mask = bytes(((y // 20 + x) & 1) * 255 for y in range(600) for x in range(75))
imgs = {
  5: (b'/Width 200 /Height 200 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode', open(jpg, 'rb').read()),
  6: (b'/Width 600 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode', zlib.compress(rgb)),
  7: (b'/Width 600 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 40] /Filter /FlateDecode', zlib.compress(gray)),
  8: (b'/Width 600 /Height 600 /ImageMask true /Filter /FlateDecode', zlib.compress(mask)),
}
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
for k, (d, data) in imgs.items():
    objs[k] = b'<< /Type /XObject /Subtype /Image ' + d + b' /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
kids = []
content = b'q 300 0 0 300 0 480 cm /J Do Q q 300 0 0 300 306 480 cm /F Do Q 0 0 1 rg q 300 0 0 300 0 100 cm /M Do Q q 300 0 0 300 306 100 cm /K Do Q'
for i in range(pages):
    pn, cn = 10 + 2 * i, 11 + 2 * i
    kids.append('%d 0 R' % pn)
    objs[pn] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                '/Resources << /XObject << /J 5 0 R /F 6 0 R /K 7 0 R /M 8 0 R >> >> >>' % cn).encode()
    objs[cn] = b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'
objs[2] = ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join(kids), pages)).encode()
sys.path.insert(0, os.environ['QM_TOOLS'])
from pdfobjs import pdf_bytes
open(out_path, 'wb').write(pdf_bytes(objs))
PY2
fi

# Shading pages (sh and shading patterns of the types 1 to 7, 600 points
# square) and transparency pages: fills of constant alpha, a soft-masked
# fill, B in its knockout group and knockout form groups on a page group.
[ -s "$work/shadings.pdf" ] || python3 "$root/tests/tools/shadepages.py" "$work/shadings.pdf" 6
if [ ! -s "$work/transparency.pdf" ]; then
  python3 - "$work/transparency.pdf" "$pages" <<'PY3'
import os, random, sys
out_path, pages = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
def n(v): return ('%.2f' % v).rstrip('0').rstrip('.')
def form(d, c): return d + b' /Length %d >>\nstream\n' % len(c) + c + b'\nendstream'
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>',
        5: form(b'<< /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >>',
                b'1 g 0 0 306 792 re f 0.5 g 306 0 306 792 re f'),
        6: form(b'<< /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /K true >>',
                b'0 0 1 rg 0 0 150 150 re f 50 50 150 150 re f')}
kids = []
for i in range(pages):
    ops = []
    for k in range(400):
        ops.append('/A%d gs %s %s %s rg %s %s %s %s re f' % (k % 4, n(rnd.random()), n(rnd.random()), n(rnd.random()),
                   n(rnd.uniform(0, 560)), n(rnd.uniform(0, 740)), n(rnd.uniform(5, 60)), n(rnd.uniform(5, 60))))
    ops.append('q /M gs 1 0 0 rg 50 50 500 300 re f Q')
    for k in range(40):
        ops.append('/A1 gs 4 w 0 1 0 rg 0 0 1 RG %s %s 40 40 re B' % (n(rnd.uniform(0, 560)), n(rnd.uniform(0, 740))))
    for k in range(10):
        ops.append('q 1 0 0 1 %s %s cm /A2 gs /K Do Q' % (n(rnd.uniform(0, 400)), n(rnd.uniform(0, 600))))
    data = '\n'.join(ops).encode()
    pn, cn = 10 + 2 * i, 11 + 2 * i
    kids.append('%d 0 R' % pn)
    objs[pn] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                '/Group << /S /Transparency /CS /DeviceRGB >> /Resources << /XObject << /K 6 0 R >> '
                '/ExtGState << /A0 << /ca 0.3 /CA 0.3 >> /A1 << /ca 0.5 /CA 0.5 >> /A2 << /ca 0.7 >> '
                '/A3 << /ca 0.9 /BM /Multiply >> /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> >> >>' % cn).encode()
    objs[cn] = b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
objs[2] = ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join(kids), pages)).encode()
sys.path.insert(0, os.environ['QM_TOOLS'])
from pdfobjs import pdf_bytes
open(out_path, 'wb').write(pdf_bytes(objs))
PY3
fi

# Text pages: 40 lines each in an embedded Type 1 font (TeX Gyre Termes,
# PFB), an embedded TrueType font (DejaVu Sans, WinAnsiEncoding) and a
# Type 0 font over the same TrueType file as a CIDFontType 2, each with the
# file's widths.
if [ ! -s "$work/text.pdf" ]; then
  pfb=$(dpkg -L tex-gyre | grep -m1 '/qtmr\.pfb$'); afm=$(dpkg -L tex-gyre | grep -m1 '/qtmr\.afm$')
  /usr/bin/python3 - "$work/text.pdf" "$pfb" "$afm" /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$pages" <<'PY3'
import os, re, sys, zlib
sys.path.insert(0, '/usr/lib/python3/dist-packages')
from fontTools.ttLib import TTFont
out_path, pfb, afm, ttf, pages = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
aw = {}
for line in open(afm, encoding='latin-1'):
    m = re.match(r'C (\d+) ; WX (\d+)', line)
    if m:
        aw[int(m.group(1))] = int(m.group(2))
tt = TTFont(ttf); cmap = tt.getBestCmap(); hmtx = tt['hmtx']; upm = tt['head'].unitsPerEm
tw = [round(hmtx[cmap[c]][0] * 1000 / upm) for c in range(32, 127)]
words = 'the quick brown fox jumps over a lazy dog while pages of text are painted'.split()
def line(i):
    return ' '.join(words[(i * 7 + k) % len(words)] for k in range(12))
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
def stream(d, data):
    return d + b' /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
objs[5] = ('<< /Type /Font /Subtype /Type1 /BaseFont /TeXGyreTermes-Regular /FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor 6 0 R >>'
           % ' '.join(str(aw.get(c, 0)) for c in range(32, 127))).encode()
objs[6] = b'<< /Type /FontDescriptor /FontName /TeXGyreTermes-Regular /Flags 34 /FontFile 7 0 R >>'
objs[7] = stream(b'<<', open(pfb, 'rb').read())
objs[8] = ('<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor 9 0 R >>'
           % ' '.join(map(str, tw))).encode()
objs[9] = b'<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 10 0 R >>'
objs[10] = stream(b'<<', open(ttf, 'rb').read())
objs[11] = b'<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H /DescendantFonts [12 0 R] >>'
objs[12] = b'<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 13 0 R >>'
objs[13] = b'<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontFile2 10 0 R >>'
kids = []
for i in range(pages):
    ops = ['BT']
    for k in range(40):
        f = ('/T1', '/TT', '/CID')[(i + k) % 3]
        text = line(i * 40 + k)
        ops.append('%s 11 Tf 1 0 0 1 40 %d Tm' % (f, 760 - 18 * k))
        if f == '/CID':
            ops.append('<%s> Tj' % ''.join('%04X' % tt.getGlyphID(cmap[ord(c)]) for c in text))
        else:
            ops.append('(%s) Tj' % text)
    ops.append('ET')
    data = zlib.compress('\n'.join(ops).encode())
    pn, cn = 20 + 2 * i, 21 + 2 * i
    kids.append('%d 0 R' % pn)
    objs[pn] = ('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R '
                '/Resources << /Font << /T1 5 0 R /TT 8 0 R /CID 11 0 R >> >> >>' % cn).encode()
    objs[cn] = stream(b'<< /Filter /FlateDecode', data)
objs[2] = ('<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join(kids), pages)).encode()
sys.path.insert(0, os.environ['QM_TOOLS'])
from pdfobjs import pdf_bytes
open(out_path, 'wb').write(pdf_bytes(objs))
PY3
fi

# A pdflatex document of many pages: a table of contents, sections of text
# in several fonts and sizes, displayed mathematics and tables; its content
# streams select embedded Type 1 fonts part-way through, so each page
# loads fonts while its stream is being read.
if [ ! -s "$work/latex.pdf" ] && command -v pdflatex >/dev/null 2>&1; then
  ( cd "$work" && cat > latex.tex <<'TEX'
\documentclass[10pt]{article}
\usepackage{amsmath,amssymb}
\usepackage[margin=2cm]{geometry}
\newcount\sec
\newcommand{\para}{Text in roman, \textbf{bold}, \textit{italic}, \textsl{slanted}, \textsc{Small Caps},
  \texttt{typewriter} and \textsf{sans serif}, with sizes {\small small}, {\large large} and {\Large larger},
  numbers 3.14159 and $x^2 + y^2 = r^2$, $\int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2}$ inline. }
\begin{document}
\tableofcontents
\loop
\section{Section \the\sec}
\para\para\para\para\para\para
\begin{align}
  f(x) &= \sum_{n=1}^{\infty} \frac{a_n}{n^2} + \begin{pmatrix} a & b \\ c & d \end{pmatrix}
          \begin{pmatrix} x_1 \\ x_2 \end{pmatrix}, \qquad \Gamma(z) = \int_0^\infty t^{z-1} e^{-t}\, dt
\end{align}
\begin{tabular}{|l|r|c|} \hline Name & Value & Unit \\ \hline alpha & 1.25 & m \\ beta & 300 & s \\ \hline \end{tabular}
\para\para\para\para\para\para\para\para
\advance\sec 1
\ifnum\sec<40 \repeat
\end{document}
TEX
    pdflatex -interaction=batchmode latex.tex >/dev/null 2>&1
    pdflatex -interaction=batchmode latex.tex >/dev/null 2>&1 )
fi

# The bash manual set by groff as PDF (87 pages of text in the standard
# fonts, not embedded), and a pdfTeX manual of 37 pages of dense text in 8
# embedded Type 1 fonts (roman, bold, italic, typewriter, sans serif,
# mathematics, the headings' sizes).
if [ ! -s "$work/manual.pdf" ] && command -v groff >/dev/null 2>&1 && [ -r /usr/share/man/man1/bash.1.gz ]; then
  gzip -dc /usr/share/man/man1/bash.1.gz | groff -man -Tpdf >"$work/manual.pdf"
fi
if [ ! -s "$work/pdftex.pdf" ] && command -v pdflatex >/dev/null 2>&1; then
  python3 - "$work/pdftex.tex" <<'PY4'
import random, sys
rnd = random.Random(11)
words = ('the interpreter reads each token of a content stream and runs the operator it names against '
         'the graphics state while fonts glyphs paths colours images and forms are painted on the page '
         'at the resolution of the device through a cache of characters').split()
def para(n):
    out = []
    for k in range(n):
        w = rnd.choice(words)
        r = rnd.random()
        if r < 0.04: w = '\\textbf{%s}' % w
        elif r < 0.08: w = '\\emph{%s}' % w
        elif r < 0.10: w = '\\texttt{%s}' % w
        elif r < 0.12: w = '\\textsf{%s}' % w
        elif r < 0.13: w = '$x_{%d}^2$' % k
        out.append(w)
    return ' '.join(out) + '.'
with open(sys.argv[1], 'w') as f:
    f.write('\\documentclass[10pt]{article}\n\\usepackage[margin=2cm]{geometry}\n\\begin{document}\n')
    for s in range(34):
        f.write('\\section{Section %d}\n' % s)
        for p in range(7):
            f.write(para(150) + '\n\n')
    f.write('\\end{document}\n')
PY4
  ( cd "$work" && pdflatex -interaction=batchmode pdftex.tex >/dev/null 2>&1 )
fi

# row NAME QM-ARGS -- PEER-ARGS
row() {
  local name=$1; shift
  local qargs=() pargs=() qs=() ps=() t
  while [ "$1" != -- ]; do qargs+=("$1"); shift; done; shift
  pargs=("$@")
  for i in $(seq 0 "$runs"); do
    rm -f "$work"/out*
    t=$(now); "$QM" -q -dBATCH -dNOPAUSE "${qargs[@]}" -sOutputFile="$work/out%d" "$work/${doc:-pages.pdf}" >/dev/null 2>&1
    [ "$i" -gt 0 ] && qs+=("$(echo "$(now) - $t" | bc)")
    rm -f "$work"/out*
    t=$(now); pdftoppm "${pargs[@]}" "$work/${doc:-pages.pdf}" "$work/out" >/dev/null 2>&1
    [ "$i" -gt 0 ] && ps+=("$(echo "$(now) - $t" | bc)")
  done
  local q p
  q=$(printf '%s\n' "${qs[@]}" | median); p=$(printf '%s\n' "${ps[@]}" | median)
  printf '%-22s qm %7.2f pages/s  pdftoppm %7.2f pages/s  ratio %6.2f\n' "$name" \
    "$(echo "$pages / $q" | bc -l)" "$(echo "$pages / $p" | bc -l)" "$(echo "$q / $p" | bc -l)"
}
big=-dMaxBitmap=400000000
row "ppmraw, 150 dpi" -r150 -sDEVICE=ppmraw -- -r 150
row "ppmraw, 300 dpi" -r300 $big -sDEVICE=ppmraw -- -r 300
row "png16m, 150 dpi" -r150 -sDEVICE=png16m -- -png -r 150
row "png16m, 300 dpi" -r300 $big -sDEVICE=png16m -- -png -r 300
banded=-dMaxBitmap=4000000
row "ppmraw, 300, banded 0" -r300 $banded -dNumRenderingThreads=0 -sDEVICE=ppmraw -- -r 300
row "ppmraw, 300, banded 4" -r300 $banded -dNumRenderingThreads=4 -sDEVICE=ppmraw -- -r 300
doc=images.pdf row "images, 150 dpi" -r150 -sDEVICE=ppmraw -- -r 150
doc=images.pdf row "images, 300 dpi" -r300 $big -sDEVICE=ppmraw -- -r 300
npages=$pages
# The compositor does not go through the command list yet: these pages are
# kept in one buffer.
pages=5 doc=shadings.pdf row "shadings, 150 dpi" -r150 $big -sDEVICE=ppmraw -- -r 150
pages=$npages doc=transparency.pdf row "transparency, 150 dpi" -r150 $big -sDEVICE=ppmraw -- -r 150
doc=text.pdf row "text, 150 dpi" -r150 -sDEVICE=ppmraw -- -r 150
doc=text.pdf row "text, 300 dpi" -r300 $big -sDEVICE=ppmraw -- -r 300
if [ -s "$work/latex.pdf" ]; then
  pages=$(pdfinfo "$work/latex.pdf" | awk '/^Pages:/ { print $2 }') doc=latex.pdf \
    row "pdflatex, 150 dpi" -r150 -sDEVICE=ppmraw -- -r 150
fi
# Gray pages of text: without anti-aliasing on both sides, with it (alpha
# bits 4 against pdftoppm's default), and at 300 dpi banded with 4 render
# threads and with none (on a loaded machine the threads' waits for a
# processor show as the difference).
gray_noaa=(-gray -aa no -aaVector no)
if [ -s "$work/manual.pdf" ]; then
  mpages=$(pdfinfo "$work/manual.pdf" | awk '/^Pages:/ { print $2 }')
  pages=$mpages doc=manual.pdf row "groff PDF, gray 150" -r150 -sDEVICE=pgmraw -- -r 150 "${gray_noaa[@]}"
  pages=$mpages doc=manual.pdf row "groff PDF, gray 150 AA" -r150 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
    -sDEVICE=pgmraw -- -r 150 -gray
  pages=$mpages doc=manual.pdf row "groff PDF, 300, 4 thr" -r300 $banded -dNumRenderingThreads=4 \
    -sDEVICE=pgmraw -- -r 300 "${gray_noaa[@]}"
  pages=$mpages doc=manual.pdf row "groff PDF, 300, 0 thr" -r300 $banded -dNumRenderingThreads=0 \
    -sDEVICE=pgmraw -- -r 300 "${gray_noaa[@]}"
fi
if [ -s "$work/pdftex.pdf" ]; then
  pages=$(pdfinfo "$work/pdftex.pdf" | awk '/^Pages:/ { print $2 }') doc=pdftex.pdf \
    row "pdfTeX manual, gray 150" -r150 -sDEVICE=pgmraw -- -r 150 "${gray_noaa[@]}"
fi
