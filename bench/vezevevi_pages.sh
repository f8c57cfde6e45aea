#!/usr/bin/env bash
# Whole pages of the vezevevi device in its ESC/P2 configuration (DeviceCMYK,
# one bit a component, error diffusion, 720 dpi letter) beside pkmraw
# writing the same page at the same resolution, in the same run: a blank
# page, a text-like page of rules and a full gradient. Each side runs
# alternately RUNS times (default 3); the medians and their ratio
# (vezevevi / pkmraw) are printed. Targets: blank <= 1.2, gradient <= 3.
# Not a test: nothing is asserted.
#
#   QM=/path/to/qm bench/vezevevi_pages.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
QM=${QM:-$root/build/release/qm}
[ -x "$QM" ] || { echo "bench/vezevevi_pages.sh: no qm at $QM (build/release)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/setup.ps" <<'PS'
<< /upColorModel /DeviceCMYK /upComponentBits [1 1 1 1] /upRendering /ErrorDiffusion
   /upOutputFormat /EscP2 /upOutputPins 32 /upWeaveYPasses 4 >> setpagedevice
PS
echo 'showpage' >"$work/blank.ps"
cat >"$work/text.ps" <<'PS'
0 0 0 1 setcmykcolor
0 1 700 { 72 exch 720 div 72 mul 36 add 2 copy moveto 360 0 rlineto 0.4 setlinewidth stroke pop pop } for
/Helvetica findfont 10 scalefont setfont
72 36 740 { 72 exch moveto (The quick brown fox jumps over the lazy dog 0123456789) show } for
showpage
PS
cat >"$work/gradient.ps" <<'PS'
0 1 99 { dup 100 div dup 1 exch sub 0.3 0.1 setcmykcolor 0 exch 7.92 mul 612 7.92 rectfill } for
showpage
PS

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo "bench/vezevevi_pages.sh: failed: $*" >&2; exit 1; }; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }

printf "%-9s %10s %10s %7s\n" page vezevevi pkmraw ratio
for page in blank text gradient; do
  : >"$work/a"; : >"$work/b"
  for _ in $(seq "$runs"); do
    seconds "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=vezevevi -r720 -sPAPERSIZE=letter -dMaxBitmap=500000000 \
      -o "$work/out.prn" "$work/setup.ps" "$work/$page.ps" >>"$work/a"
    seconds "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pkmraw -r720 -sPAPERSIZE=letter -dMaxBitmap=500000000 \
      -o "$work/out.pkm" "$work/$page.ps" >>"$work/b"
  done
  a=$(median <"$work/a"); b=$(median <"$work/b")
  printf "%-9s %10.3f %10.3f %7.2f\n" "$page" "$a" "$b" "$(echo "$a / $b" | bc -l)"
done
