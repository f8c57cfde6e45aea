#!/usr/bin/env bash
# Banded rendering on render threads against full-page rendering of the
# same pages in one run: text, vector and image pages at 300 and 600 dpi,
# printed from a full-page buffer and banded (a small MaxBitmap) with
# NumRenderingThreads 0 (the calling thread), 1, 2, 4 and 8. Each row prints
# the median wall time of RUNS runs (alternating the settings) and its ratio
# to the full page: the first banded rows show the recording overhead, the
# others the speed-up curve. Not a test: nothing is asserted. Wall times on
# a machine shared with other work are noisy; compare ratios of one run.
#
#   bench/render_threads.sh            QM=/path/to/qm RUNS=5 bench/render_threads.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"

cat >"$work/text.ps" <<'PS'
/Times-Roman findfont 9 scalefont setfont
4 { 0 1 75 { /i exch def 36 760 i 10 mul sub moveto
      (Banded pages render ahead of the printer on several threads, each a clone.) show } for
    showpage } repeat
PS
cat >"$work/vector.ps" <<'PS'
4 { 0 1 399 { /i exch def
      i 37 mul 500 mod 50 add i 53 mul 700 mod 50 add moveto
      i 7 mod 20 mul 30 add 0 rlineto 0 i 11 mod 15 mul 20 add rlineto closepath
      i 3 mod 0.4 mul i 5 mod 0.2 mul i 7 mod 0.14 mul setrgbcolor fill
      newpath 306 396 i 0.9 mul 0 360 arc 0.5 setlinewidth 0 setgray stroke } for
    showpage } repeat
PS
cat >"$work/image.ps" <<'PS'
/row 768 string def
0 1 767 { row exch dup 3 idiv 255 and put } for
4 { gsave 36 36 translate 540 720 scale
    256 256 8 [256 0 0 256 0 0] { row } false 3 colorimage grestore showpage } repeat
PS

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
settings=("full" "banded 0" "banded 1" "banded 2" "banded 4" "banded 8")
args_of() {
  case $1 in
    full) echo "-dMaxBitmap=2000000000" ;;
    banded*) echo "-dMaxBitmap=10000 -dNumRenderingThreads=${1#banded }" ;;
  esac
}
printf '%-8s %4s  %-10s %9s %9s\n' page dpi setting seconds "/full"
for page in text vector image; do
  for dpi in 300 600; do
    declare -A times=()
    for ((r = 0; r <= runs; r++)); do
      for s in "${settings[@]}"; do
        # shellcheck disable=SC2046
        t0=$(now)
        "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r$dpi $(args_of "$s") \
          -sOutputFile="$work/out.ppm" "$work/$page.ps" >/dev/null 2>&1
        t1=$(now)
        [ $r -gt 0 ] && times[$s]+="$(echo "$t1 - $t0" | bc -l)"$'\n'
      done
    done
    full=$(printf '%s' "${times[full]}" | median)
    for s in "${settings[@]}"; do
      m=$(printf '%s' "${times[$s]}" | median)
      printf '%-8s %4s  %-10s %9.3f %9.2f\n' $page $dpi "$s" "$m" "$(echo "$m / $full" | bc -l)"
    done
    unset times
  done
done
