#!/usr/bin/env bash
# Page, image, start-up and interpreter timings of qm against the programs a
# user would run instead: pdftoppm on the same page made as PDF, python3.11
# for start-up and the interpreter loops. Every input is made here from
# public tools (groff, python3 with PIL, a hand-written PDF beside each
# PostScript file). Each row runs both sides alternately, one warm-up and
# then five timed runs each, and prints both medians and their ratio
# (qm / peer; under 1.0 means qm is faster). Not a test: nothing is asserted.
#
#   bench/pages.sh [ROW-REGEX]        e.g. bench/pages.sh 'manual|polygons'
#   QM=/path/to/qm bench/pages.sh     time another build of qm
#
# Environment: QM (default build/release/qm, built when missing), PYTHON
# (the interpreter peer, default python3.11), RUNS (default 5), BENCH_DIR
# (where the inputs are kept between runs, default $TMPDIR/qm-bench-pages).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
filter=${1:-.}
runs=${RUNS:-5}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/qm-bench-pages}
mkdir -p "$work"

. "$root/bench/bench_qm.sh"
bench_qm "$root"
[ -x "$QM" ] || { echo "bench/pages.sh: no qm at $QM" >&2; exit 1; }
# The system's python3.11 (a version manager's shim would time its own
# start-up as well); PIL comes with the Debian python3.
if [ -z "${PYTHON:-}" ]; then
  if [ -x /usr/bin/python3.11 ]; then PYTHON=/usr/bin/python3.11; else PYTHON=python3.11; fi
fi
pil_python=/usr/bin/python3
[ -x "$pil_python" ] || pil_python=python3
for tool in groff pdftoppm "$PYTHON"; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "bench/pages.sh: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done

# ---- inputs -------------------------------------------------------------

# The bash manual from groff, as PostScript and as PDF; a long generated man
# page stands in when the manual's source is not installed.
make_manual() {
  [ -s "$work/manual.ps" ] && [ -s "$work/manual.pdf" ] && return
  local src=/usr/share/man/man1/bash.1.gz
  if [ -r "$src" ]; then
    gzip -dc "$src" >"$work/manual.1"
  else
    "$pil_python" - "$work/manual.1" <<'EOF'
import random, sys
random.seed(7)
words = ("shell command variable expansion parameter quote word line input "
         "output file builtin option argument history job signal process "
         "string pattern function alias prompt status").split()
def text(n):
    out = []
    for _ in range(n):
        w = random.choice(words)
        r = random.random()
        out.append(("\\fB%s\\fP" % w) if r < 0.08 else ("\\fI%s\\fP" % w) if r < 0.16 else w)
    return " ".join(out)
with open(sys.argv[1], "w") as f:
    f.write('.TH LONG 1 "2024" "bench" "Benchmark manual"\n')
    for s in range(60):
        f.write(".SH SECTION %d\n" % s)
        for _ in range(6):
            f.write(".PP\n%s\n" % text(120))
            f.write(".TP\n.B option%d\n%s\n" % (s, text(40)))
            f.write(".RS\n.nf\ncommand \\-x \\-y file | filter > out\n.fi\n.RE\n")
EOF
  fi
  groff -man -Tps "$work/manual.1" >"$work/manual.ps"
  groff -man -Tpdf "$work/manual.1" >"$work/manual.pdf"
}

# A PDF file of the given objects, numbered from 1, with its cross-reference
# table; the generators below import it.
make_pdf_writer() {
  cat >"$work/minipdf.py" <<'EOF'
def write_pdf(path, objs):
    out = bytearray(b"%PDF-1.4\n")
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offs:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "wb").write(out)


def write_image_page(base, w, h, space, filt, data):
    """base.ps and base.pdf: one w x h 8-bit image in space, its data
    through filt, filling an 8x6 inch page."""
    n = {"DeviceGray": 1, "DeviceRGB": 3, "DeviceCMYK": 4}[space]
    head = ("%%!PS-Adobe-3.0\n<< /PageSize [576 432] >> setpagedevice\n576 432 scale\n"
            "/%s setcolorspace\n<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 "
            "/Decode [%s] /ImageMatrix [%d 0 0 -%d 0 %d] "
            "/DataSource currentfile /%s filter >> image\n"
            % (space, w, h, " ".join(["0 1"] * n), w, h, h, filt)).encode()
    open(base + ".ps", "wb").write(head + data + b"\nshowpage\n")
    content = b"q 576 0 0 432 0 0 cm /Im0 Do Q\n"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 576 432] /Contents 4 0 R "
            b"/Resources << /XObject << /Im0 5 0 R >> >> >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream",
            b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /%s "
            b"/BitsPerComponent 8 /Filter /%s /Length %d >>\nstream\n"
            % (w, h, space.encode(), filt.encode(), len(data)) + data + b"\nendstream"]
    write_pdf(base + ".pdf", objs)
EOF
}

# 3,000 random six-point polygons, each filled in one colour and stroked in
# another, on a letter page.
make_polygons() {
  [ -s "$work/polygons.ps" ] && [ -s "$work/polygons.pdf" ] && return
  "$pil_python" - "$work/polygons" "$work" <<'EOF'
import random, sys
sys.path.insert(0, sys.argv[2])
from minipdf import write_pdf
random.seed(3000)
base = sys.argv[1]
ps = ["%!PS-Adobe-3.0", "<< /PageSize [612 792] >> setpagedevice", "1 setlinejoin"]
pdf = ["1 j"]
for _ in range(3000):
    cx, cy = random.uniform(0, 612), random.uniform(0, 792)
    pts = [(cx + random.uniform(-60, 60), cy + random.uniform(-60, 60)) for _ in range(6)]
    f = [random.random() for _ in range(3)]
    s = [random.random() for _ in range(3)]
    w = random.uniform(0.5, 3)
    path = "%.2f %.2f moveto " % pts[0] + " ".join("%.2f %.2f lineto" % p for p in pts[1:])
    ps.append("%s closepath %.3f setlinewidth gsave %.3f %.3f %.3f setrgbcolor fill grestore "
              "%.3f %.3f %.3f setrgbcolor stroke" % ((path, w) + tuple(f) + tuple(s)))
    ppath = "%.2f %.2f m " % pts[0] + " ".join("%.2f %.2f l" % p for p in pts[1:])
    pdf.append("%.3f w %.3f %.3f %.3f rg %.3f %.3f %.3f RG %s h B" % ((w,) + tuple(f) + tuple(s) + (ppath,)))
ps.append("showpage")
open(base + ".ps", "w").write("\n".join(ps) + "\n")
content = ("\n".join(pdf) + "\n").encode()
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"endstream"]
write_pdf(base + ".pdf", objs)
EOF
}

# One 2400x1800 photograph-like JPEG (gradients under noise), DeviceRGB, on
# an 8x6 inch page.
make_jpeg() {
  [ -s "$work/jpeg.ps" ] && [ -s "$work/jpeg.pdf" ] && return
  "$pil_python" - "$work/jpeg" "$work" <<'EOF'
import io, sys
sys.path.insert(0, sys.argv[2])
from minipdf import write_image_page
from PIL import Image, ImageChops, ImageFilter
base = sys.argv[1]
W, H = 2400, 1800
r = Image.linear_gradient("L").resize((W, H))
g = Image.radial_gradient("L").resize((W, H))
b = Image.effect_noise((W // 8, H // 8), 64).resize((W, H), Image.BICUBIC)
noise = Image.effect_noise((W, H), 24)
img = Image.merge("RGB", [ImageChops.add(r, noise, 1, -64), ImageChops.add(g, noise, 1, -64),
                          ImageChops.add(b, noise, 1, -64)]).filter(ImageFilter.SMOOTH)
buf = io.BytesIO()
img.save(buf, "JPEG", quality=90)
jpg = buf.getvalue()
write_image_page(base, W, H, "DeviceRGB", "DCTDecode", jpg)
EOF
}

# One 1600x1200 8-bit DeviceCMYK image (smooth separations under noise),
# Flate-compressed, on an 8x6 inch page.
make_cmyk() {
  [ -s "$work/cmyk.ps" ] && [ -s "$work/cmyk.pdf" ] && return
  "$pil_python" - "$work/cmyk" "$work" <<'EOF'
import sys, zlib
sys.path.insert(0, sys.argv[2])
from minipdf import write_image_page
from PIL import Image, ImageChops, ImageFilter
base = sys.argv[1]
W, H = 1600, 1200
c = Image.linear_gradient("L").resize((W, H))
m = Image.radial_gradient("L").resize((W, H))
y = Image.effect_noise((W // 8, H // 8), 64).resize((W, H), Image.BICUBIC)
k = Image.linear_gradient("L").rotate(90).resize((W, H))
noise = Image.effect_noise((W, H), 24)
chans = [ImageChops.add(ch, noise, 1, -64).filter(ImageFilter.SMOOTH) for ch in (c, m, y, k)]
data = zlib.compress(Image.merge("CMYK", chans).tobytes(), 6)
write_image_page(base, W, H, "DeviceCMYK", "FlateDecode", data)
EOF
}

# The interpreter loops, the same work in PostScript and in Python.
make_programs() {
  cat >"$work/fib.ps" <<'EOF'
/fib { dup 2 lt { } { dup 1 sub fib exch 2 sub fib add } ifelse } bind def
30 fib pop
EOF
  cat >"$work/fib.py" <<'EOF'
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
fib(30)
EOF
  cat >"$work/sieve.ps" <<'EOF'
/sieve {
  /n exch def
  /a n 1 add array def
  0 1 n { a exch true put } for
  2 1 n { /i exch def a i get { i i mul i n { a exch false put } for } if } for
} bind def
30 { 60000 sieve } repeat
EOF
  cat >"$work/sieve.py" <<'EOF'
def sieve(n):
    a = [True] * (n + 1)
    for i in range(2, n + 1):
        if a[i]:
            for j in range(i * i, n + 1, i):
                a[j] = False
for _ in range(30):
    sieve(60000)
EOF
  cat >"$work/strings.ps" <<'EOF'
/s () def
13000 { /t s length 5 add string def t 0 s putinterval t s length (abcde) putinterval /s t def } repeat
EOF
  cat >"$work/strings.py" <<'EOF'
s = b""
for _ in range(13000):
    s = s + b"abcde"
EOF
}

# ---- timing -------------------------------------------------------------

out="$work/out"
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
# Runs "$@" once with its output in a fresh directory; prints microseconds.
time_once() {
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1
  t0=$(now_us)
  (cd "$out" && "$@") >/dev/null 2>"$work/stderr" || {
    echo "bench/pages.sh: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  t1=$(now_us)
  echo $((t1 - t0))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Documents of 50 and 5000 pages with their objects in object streams:
# written from a description by tests/tools/mkpdf.py (a page tree of nodes
# of 50 pages, each page with a short content stream), then rewritten by
# qpdf --object-streams=generate. Page 1 alone is shown: the time is the
# document's opening (cross-reference data, page tree) more than the page.
make_pdfdocs() {
  local n
  command -v qpdf >/dev/null 2>&1 || {
    echo "bench/pages.sh: qpdf is missing (scripts/deps installs it)" >&2; exit 1; }
  for n in 50 5000; do
    [ -s "$work/doc$n.pdf" ] && continue
    "$pil_python" - "$n" >"$work/doc$n.desc" <<'EOF'
import sys
n = int(sys.argv[1])
nodes = (n + 49) // 50
print('obj 1\n<< /Type /Catalog /Pages 2 0 R >>')
kids = ' '.join('%d 0 R' % (3 + i) for i in range(nodes))
print('obj 2\n<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>' % (kids, n))
first = 3 + nodes
for i in range(nodes):
    pages = range(i * 50, min(n, i * 50 + 50))
    k = ' '.join('%d 0 R' % (first + 2 * p) for p in pages)
    print('obj %d\n<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>' % (3 + i, k, len(pages)))
    for p in pages:
        print('obj %d\n<< /Type /Page /Parent %d 0 R /Contents %d 0 R >>' % (first + 2 * p, 3 + i, first + 2 * p + 1))
        print('obj %d\n<< >>\nstream\n%d 0 0 rg 72 72 100 100 re f\nendstream' % (first + 2 * p + 1, p % 2))
EOF
    python3 "$root/tests/tools/mkpdf.py" "$work/doc$n-classic.pdf" <"$work/doc$n.desc"
    qpdf --object-streams=generate "$work/doc$n-classic.pdf" "$work/doc$n.pdf"
  done
}

# row NAME DESCRIPTION -- QM-ARGS... -- PEER-COMMAND...
row() {
  local name=$1 desc=$2; shift 2
  [[ $name =~ $filter ]] || return 0
  [ "$1" = -- ] && shift
  local qm_args=() peer=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do qm_args+=("$1"); shift; done
  shift
  peer=("$@")
  time_once "$QM" "${qm_args[@]}" >/dev/null
  time_once "${peer[@]}" >/dev/null
  local q=() p=() i
  for ((i = 0; i < runs; i++)); do
    q+=("$(time_once "$QM" "${qm_args[@]}")")
    p+=("$(time_once "${peer[@]}")")
    [[ ${q[i]} =~ ^[0-9]+$ && ${p[i]} =~ ^[0-9]+$ ]] || exit 1
  done
  local mq mp
  mq=$(median "${q[@]}"); mp=$(median "${p[@]}")
  awk -v n="$name" -v d="$desc" -v q="$mq" -v p="$mp" 'BEGIN {
    printf "%-15s qm %8.1f ms  peer %8.1f ms  ratio %5.2f  %s\n", n, q / 1000, p / 1000, q / p, d }'
}

make_pdf_writer; make_manual; make_polygons; make_jpeg; make_cmyk; make_programs; make_pdfdocs
m=$work/manual
run=(-q -dBATCH -dNOPAUSE)
aa=(-dTextAlphaBits=4 -dGraphicsAlphaBits=4)
noaa=(-aa no -aaVector no)
echo "qm: $QM   peers: $(command -v pdftoppm), $PYTHON   runs: $runs (medians)"
row manual-150 "groff manual to PGM, 150 dpi, no anti-aliasing" -- \
  "${run[@]}" -sDEVICE=pgmraw -r150 -sOutputFile=p%03d.pgm "$m.ps" -- \
  pdftoppm -r 150 -gray "${noaa[@]}" "$m.pdf" p
row manual-300 "groff manual to PGM, 300 dpi, no anti-aliasing" -- \
  "${run[@]}" -sDEVICE=pgmraw -r300 -sOutputFile=p%03d.pgm "$m.ps" -- \
  pdftoppm -r 300 -gray "${noaa[@]}" "$m.pdf" p
row manual-aa-150 "groff manual to PGM, 150 dpi, alpha bits 4 / default anti-aliasing" -- \
  "${run[@]}" "${aa[@]}" -sDEVICE=pgmraw -r150 -sOutputFile=p%03d.pgm "$m.ps" -- \
  pdftoppm -r 150 -gray "$m.pdf" p
row manual-aa-300 "groff manual to PGM, 300 dpi, alpha bits 4 / default anti-aliasing" -- \
  "${run[@]}" "${aa[@]}" -sDEVICE=pgmraw -r300 -sOutputFile=p%03d.pgm "$m.ps" -- \
  pdftoppm -r 300 -gray "$m.pdf" p
row manual-png "groff manual to PNG (png16m / -png), 150 dpi, no anti-aliasing" -- \
  "${run[@]}" -sDEVICE=png16m -r150 -sOutputFile=p%03d.png "$m.ps" -- \
  pdftoppm -r 150 -png "${noaa[@]}" "$m.pdf" p
row polygons-aa "3,000 random polygons, 150 dpi PPM, graphics alpha bits 4 / default" -- \
  "${run[@]}" -dGraphicsAlphaBits=4 -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm \
  "$work/polygons.ps" -- \
  pdftoppm -r 150 "$work/polygons.pdf" p
row polygons "3,000 random polygons, 150 dpi PPM, no anti-aliasing" -- \
  "${run[@]}" -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm "$work/polygons.ps" -- \
  pdftoppm -r 150 "${noaa[@]}" "$work/polygons.pdf" p
row jpeg "2400x1800 DCTDecode DeviceRGB image on 8x6 in, 150 dpi PPM" -- \
  "${run[@]}" -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm "$work/jpeg.ps" -- \
  pdftoppm -r 150 "$work/jpeg.pdf" p
row cmyk "1600x1200 FlateDecode DeviceCMYK image on 8x6 in, 150 dpi PPM" -- \
  "${run[@]}" -sDEVICE=ppmraw -r150 -sOutputFile=p.ppm "$work/cmyk.ps" -- \
  pdftoppm -r 150 "$work/cmyk.pdf" p
row startup "start-up: -dNODISPLAY -c quit / python3.11 -c pass" -- \
  -q -dNODISPLAY -dBATCH -c quit -- \
  "$PYTHON" -c pass
row fib "fib 30, bound procedures / python3.11" -- \
  -q -dNODISPLAY -dBATCH "$work/fib.ps" -- \
  "$PYTHON" "$work/fib.py"
row sieve "sieve of 60,000 in an array, 30 times / python3.11 lists" -- \
  -q -dNODISPLAY -dBATCH "$work/sieve.ps" -- \
  "$PYTHON" "$work/sieve.py"
row strings "13,000 string appends / python3.11 bytes" -- \
  -q -dNODISPLAY -dBATCH "$work/strings.ps" -- \
  "$PYTHON" "$work/strings.py"
row pdf-open-50 "page 1 of a 50-page PDF in object streams (qpdf), 72 dpi PGM" -- \
  "${run[@]}" -sDEVICE=pgmraw -r72 -dFirstPage=1 -dLastPage=1 -sOutputFile=p.pgm "$work/doc50.pdf" -- \
  pdftoppm -f 1 -l 1 -r 72 -gray "$work/doc50.pdf" p
row pdf-open-5000 "page 1 of a 5000-page PDF in object streams (qpdf), 72 dpi PGM" -- \
  "${run[@]}" -sDEVICE=pgmraw -r72 -dFirstPage=1 -dLastPage=1 -sOutputFile=p.pgm "$work/doc5000.pdf" -- \
  pdftoppm -f 1 -l 1 -r 72 -gray "$work/doc5000.pdf" p
rm -rf "$out" "$work/stderr"
