#!/usr/bin/env bash
# pxlmono against pgmraw on the same 600 dpi letter pages, in the same run:
# a page of 10,000 line segments and a page of 5,000 repeated glyphs. The
# vector device writes the page description, pgmraw renders and writes the
# raster. Prints both medians of RUNS runs and their ratio (pxlmono /
# pgmraw; the target is 0.5 or less), and the bytes pxlmono spends on each
# repeated glyph (the difference between 5,000 and 1,000 glyphs per page).
# Not a test: nothing is asserted.
#
#   bench/pclxl_vector.sh              QM=/path/to/qm bench/pclxl_vector.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"

cat >"$work/lines.ps" <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
0.5 setlinewidth 306 396 moveto
10000 { 612 r 792 r lineto } repeat stroke showpage
PS
glyphs() {  # count: a job of that many "a"s, 50 a row
  cat <<PS
/Helvetica findfont 10 scalefont setfont
0 1 $(($1 - 1)) { dup 50 mod 12 mul 10 add exch 50 idiv 7 mul 10 add moveto (a) show } for
showpage
PS
}
glyphs 5000 >"$work/glyphs.ps"
glyphs 1000 >"$work/glyphs1000.ps"

run() {  # device, job: seconds
  local start end
  start=$(date +%s.%N)
  # pgmraw renders the page whole in memory (it cannot open banded at this
  # size in this build).
  local extra=()
  [ "$1" = pgmraw ] && extra=(-dMaxBitmap=100000000)
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r600 "${extra[@]}" -o "$work/out" "$2" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

for job in lines glyphs; do
  for dev in pxlmono pgmraw; do
    for _ in $(seq "$runs"); do run "$dev" "$work/$job.ps"; done | median >"$work/$job.$dev"
  done
  printf '%-7s pxlmono %.3f s  pgmraw %.3f s  ratio %.2f\n' "$job" "$(cat "$work/$job.pxlmono")" \
    "$(cat "$work/$job.pgmraw")" "$(echo "$(cat "$work/$job.pxlmono") / $(cat "$work/$job.pgmraw")" | bc -l)"
done
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r600 -o "$work/g5000.prn" "$work/glyphs.ps"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r600 -o "$work/g1000.prn" "$work/glyphs1000.ps"
a=$(stat -c %s "$work/g5000.prn"); b=$(stat -c %s "$work/g1000.prn")
echo "bytes per repeated glyph: $(( (a - b) / 4000 ))"
