#!/usr/bin/env bash
# The OPVP devices against rendering the same pages, through the hashing test
# library (it logs nothing and hashes what it receives): oprp with 5 A4 pages
# at 300 dpi (text and rules, sent line by line) against ppmraw of the same
# pages (target 1.2 or less), and opvp with 5 pages of 10,000 stroked segments
# against ppmraw (target 0.5 or less). Prints the medians of RUNS runs and the
# ratios. The library is compiled here from tests/opvp/opvp_stub.cpp (a test
# build's sanitized copy cannot load into a release qm). Not a test: nothing
# is asserted.
#
#   bench/opvp_write.sh                QM=/path/to/qm bench/opvp_write.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -shared -fPIC -DOPVP_STUB_10 -I"$root/src" "$root/tests/opvp/opvp_stub.cpp" \
  -o "$work/libopvp_stub_10.so"
stubs=$work
. "$root/bench/bench_qm.sh"
bench_qm "$root"
cat >"$work/text.ps" <<'PS'
/Times-Roman findfont 10 scalefont setfont
5 { 0 1 60 { 12 mul 40 add 40 exch moveto (The quick brown fox jumps over the lazy dog 0123456789) show } for
    50 50 500 { 50 moveto 0 700 rlineto stroke } for showpage } repeat
PS
cat >"$work/lines.ps" <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
5 { 0.5 setlinewidth 10000 { 595 r 842 r moveto 595 r 842 r lineto stroke } repeat showpage } repeat
PS
time_one() {
  local start end
  start=$(date +%s.%N)
  "$QM" -q -dBATCH -dNOPAUSE "$@" >/dev/null || echo "qm failed: $*" >&2
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
lib="-sDriver=$stubs/libopvp_stub_10.so -sModel=hash"
declare -A t
for _ in $(seq "$runs"); do
  t[oprp]+="$(time_one -sDEVICE=oprp $lib -r300 -o "$work/o.log" "$work/text.ps") "
  t[ppm_text]+="$(time_one -sDEVICE=ppmraw -r300 -o "$work/o%d.ppm" "$work/text.ps") "
  t[opvp]+="$(time_one -sDEVICE=opvp $lib -r300 -o "$work/v.log" "$work/lines.ps") "
  t[ppm_lines]+="$(time_one -sDEVICE=ppmraw -r300 -o "$work/l%d.ppm" "$work/lines.ps") "
done
med() { printf '%s\n' ${t[$1]} | median; }
printf 'oprp %.3f s, ppmraw %.3f s, ratio %.2f (target <= 1.2)\n' "$(med oprp)" "$(med ppm_text)" \
  "$(echo "$(med oprp) / $(med ppm_text)" | bc -l)"
printf 'opvp %.3f s, ppmraw %.3f s, ratio %.2f (target <= 0.5)\n' "$(med opvp)" "$(med ppm_lines)" \
  "$(echo "$(med opvp) / $(med ppm_lines)" | bc -l)"
