#!/usr/bin/env bash
# The LIPS IV writer against rendering the same pages: 5 A4 pages at 600
# dpi, each of 10,000 stroked line segments and 5,000 glyphs (FontDL on, so
# the glyphs go out as downloaded characters), written by lips4v and
# rendered by pgmraw in the same run. Prints both medians of RUNS runs and
# their ratio (lips4v / pgmraw; the target is 0.5 or less). pgmraw keeps
# each page in memory whole (MaxBitmap). Not a test:
# nothing is asserted.
#
#   bench/lips4v_write.sh              QM=/path/to/qm bench/lips4v_write.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"
cat >"$work/job.ps" <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
/Times-Roman findfont 9 scalefont setfont
/str (The quick brown fox jumps over the lazy dog 0123456789 ) def
5 {
  0.5 setlinewidth
  10000 { 595 r 842 r moveto 595 r 842 r lineto stroke } repeat
  % 5000 glyphs: 90 lines of 56 characters.
  0 1 89 { 9 mul 20 add 20 exch moveto str show } for
  showpage
} repeat
PS
time_one() {
  local start end
  start=$(date +%s.%N)
  "$QM" -q -dBATCH -dNOPAUSE -r600 "$@" "$work/job.ps" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
lips=() pgm=()
time_one -sDEVICE=lips4v -dFontDL -o "$work/out.prn" >/dev/null
for _ in $(seq "$runs"); do
  lips+=("$(time_one -sDEVICE=lips4v -dFontDL -o "$work/out.prn")")
  pgm+=("$(time_one -sDEVICE=pgmraw -dMaxBitmap=100000000 -o "$work/out%d.pgm")")
done
l=$(printf '%s\n' "${lips[@]}" | median)
p=$(printf '%s\n' "${pgm[@]}" | median)
printf 'lips4v %.3f s, pgmraw %.3f s, ratio %.2f\n' "$l" "$p" "$(echo "$l / $p" | bc -l)"
