#!/usr/bin/env bash
# The vector printer writers against rendering the same pages: 5 A4 pages
# at 600 dpi, each of 10,000 stroked line segments and 5,000 glyphs, written
# by lips4v (FontDL on, so the glyphs go out as downloaded characters), the
# ESC/Page models lp9000c (colour: glyphs as cached masks) and epl2050
# (monochrome), and rendered by pgmraw in the same run. Prints the medians
# of RUNS runs and each writer's ratio to pgmraw (the target is 0.5 or
# less). pgmraw keeps each page in memory whole (MaxBitmap). Not a test:
# nothing is asserted.
#
#   bench/vector_printers_write.sh     QM=/path/to/qm bench/vector_printers_write.sh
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
writers=("lips4v -dFontDL" lp9000c epl2050)
declare -A times
pgm=()
for w in "${writers[@]}"; do
  read -r -a opts <<<"$w"
  time_one -sDEVICE="${opts[0]}" "${opts[@]:1}" -o "$work/out.prn" >/dev/null
done
for _ in $(seq "$runs"); do
  for w in "${writers[@]}"; do
    read -r -a opts <<<"$w"
    times[$w]+="$(time_one -sDEVICE="${opts[0]}" "${opts[@]:1}" -o "$work/out.prn") "
  done
  pgm+=("$(time_one -sDEVICE=pgmraw -dMaxBitmap=100000000 -o "$work/out%d.pgm")")
done
p=$(printf '%s\n' "${pgm[@]}" | median)
printf 'pgmraw %.3f s\n' "$p"
for w in "${writers[@]}"; do
  t=$(printf '%s\n' ${times[$w]} | median)
  printf '%-16s %.3f s, ratio %.2f\n' "$w" "$t" "$(echo "$t / $p" | bc -l)"
done
