#!/usr/bin/env bash
# Painting PDF pages, qm against pdftoppm on the same generated pages: many
# small fills and long stroked curves on letter-size pages, at 150 and 300
# dpi; qm's ppmraw against plain pdftoppm and its png16m against pdftoppm
# -png. Both sides run alternately, one warm-up and then RUNS timed runs
# each; pages per second of each and the ratio of their times (qm /
# pdftoppm; under 1.0 means qm is faster) are printed. Not a test: nothing
# is asserted. At 300 dpi MaxBitmap is raised so that qm keeps the page in
# one buffer, as pdftoppm does; the banded rows keep it low so that the page
# goes through the command list, rendered with 0 and 4 render threads.
#
#   bench/pdf_pages.sh                 QM=/path/to/qm bench/pdf_pages.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
pages=${PAGES:-10}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/qm-bench-pdf-pages}
mkdir -p "$work"
. "$root/bench/bench_qm.sh"
bench_qm "$root"
for tool in pdftoppm python3 bc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench/pdf_pages.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -s "$work/pages.pdf" ]; then
  python3 - "$work/pages.pdf" "$pages" <<'PY'
import random, sys, zlib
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
out = bytearray(b'%PDF-1.4\n'); offs = {}
for k in sorted(objs):
    offs[k] = len(out); out += b'%d 0 obj\n' % k + objs[k] + b'\nendobj\n'
x = len(out)
out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)
for k in sorted(objs): out += b'%010d 00000 n \n' % offs[k]
out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, x)
open(out_path, 'wb').write(out)
PY
fi

now() { date +%s.%N; }
# row NAME QM-ARGS -- PEER-ARGS
row() {
  local name=$1; shift
  local qargs=() pargs=() qs=() ps=() t
  while [ "$1" != -- ]; do qargs+=("$1"); shift; done; shift
  pargs=("$@")
  for i in $(seq 0 "$runs"); do
    rm -f "$work"/out*
    t=$(now); "$QM" -q -dBATCH -dNOPAUSE "${qargs[@]}" -sOutputFile="$work/out%d" "$work/pages.pdf" >/dev/null 2>&1
    [ "$i" -gt 0 ] && qs+=("$(echo "$(now) - $t" | bc)")
    rm -f "$work"/out*
    t=$(now); pdftoppm "${pargs[@]}" "$work/pages.pdf" "$work/out" >/dev/null 2>&1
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
