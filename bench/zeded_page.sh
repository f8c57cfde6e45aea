#!/usr/bin/env bash
# The zeded device against pkmraw on the same 720 dpi letter pages (blank,
# a ramp), without and with an output device link, in the same run: the
# medians of RUNS runs and their ratio (zeded / pkmraw; the target for the
# blank page is 2 or less). Then the peak memory of a ramp page at two
# heights, banded (the default: it should not grow with the height) and held
# whole (MaxBitmap: the page buffer grows with the page, the weave ring and
# the row conversion do not). Last, when it is built (-DQM_BENCH=ON), the
# colour cache on a one-colour page against lcms2 on every pixel
# (zeded_cache_bench; the target is 0.2 or less).
# Not a test: nothing is asserted.
#
#   bench/zeded_page.sh              QM=/path/to/qm bench/zeded_page.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "${QM:-}" ]; then
  QM="$root/build/release/qm"
  if [ ! -x "$QM" ]; then
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQM_TESTS=ON >/dev/null
    ninja -C "$root/build/release" qm make_link_icc >/dev/null
  fi
fi
LINK_TOOL=${LINK_TOOL:-$(dirname "$QM")/make_link_icc}
echo showpage >"$work/blank.ps"
cat >"$work/ramp.ps" <<'PS'
0 1 99 { dup 100 div 1 exch sub 0 0.3 0 setcmykcolor 6.12 mul 0 6.12 792 rectfill } for
showpage
PS
printf 'Model: Stylus Photo 870\nResolution: 720\n' >"$work/s.txt"
link=()
if [ -x "$LINK_TOOL" ]; then
  "$LINK_TOOL" "$root/Resource/iccprofiles" "$work/link.icc" && link=(-sProfileOut="$work/link.icc")
fi
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_one() {
  local start end
  start=$(date +%s.%N)
  "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -r720 -dMaxBitmap=400000000 "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
for page in blank ramp; do
  for with in none link; do
    [ "$with" = link ] && [ ${#link[@]} -eq 0 ] && continue
    extra=()
    [ "$with" = link ] && extra=("${link[@]}")
    z=() p=()
    for _ in $(seq "$runs"); do
      z+=("$(time_one -sDEVICE=zeded -sSetupFile="$work/s.txt" ${extra[@]+"${extra[@]}"} \
        -o "$work/out.prn" "$work/$page.ps")")
      p+=("$(time_one -sDEVICE=pkmraw -o "$work/out.pkm" "$work/$page.ps")")
    done
    zm=$(printf '%s\n' "${z[@]}" | median)
    pm=$(printf '%s\n' "${p[@]}" | median)
    printf '%s page, link %s: zeded %.3f s, pkmraw %.3f s, ratio %.2f\n' "$page" "$with" \
      "$zm" "$pm" "$(echo "$zm / $pm" | bc -l)"
  done
done
for mode in banded whole; do
  mb=()
  [ "$mode" = whole ] && mb=(-dMaxBitmap=400000000)
  for h in 3960 7920; do
    kb=$( { /usr/bin/time -f %M "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -r720 -g6120x$h \
      ${mb[@]+"${mb[@]}"} -sDEVICE=zeded -sSetupFile="$work/s.txt" -o "$work/out.prn" \
      "$work/ramp.ps" >/dev/null; } 2>&1 | tail -1)
    echo "ramp page 6120 x $h, $mode: peak $kb KB"
  done
done
CACHE_BENCH=${CACHE_BENCH:-$(dirname "$QM")/bench/zeded_cache_bench}
if [ -x "$CACHE_BENCH" ]; then
  "$CACHE_BENCH" "$root/Resource/iccprofiles"
else
  echo "colour cache: $CACHE_BENCH not built (configure with -DQM_BENCH=ON)"
fi
