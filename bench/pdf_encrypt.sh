#!/usr/bin/env bash
# The cost of encryption in the PDF writer against a real peer: 200
# image-heavy pages written plain and encrypted (RC4, 128 bits, revision 3);
# the difference of the two qm runs against qpdf encrypting the plain output
# the same way (target 2 or less). The difference is a small part of a run,
# so one pair of timed runs says nothing: the figures are the medians of
# RUNS alternated runs (CPU time, user and system, and elapsed time), and,
# when valgrind is there (CALLGRIND=0 leaves it out), the instructions each
# run executes, which the machine's load does not change. Not a test:
# nothing is asserted.
#
#   bench/pdf_encrypt.sh      RUNS=15 bench/pdf_encrypt.sh      QM=/path/to/qm bench/pdf_encrypt.sh
set -euo pipefail
runs=${RUNS:-9}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"
cat >"$work/pages.ps" <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
/data 128 128 mul 3 mul string def
0 1 data length 1 sub { data exch 256 r put } for
200 {
  4 { gsave 50 r 50 r translate 300 300 scale
      128 128 8 [128 0 0 -128 0 128] data false 3 colorimage grestore } repeat
  showpage
} repeat
PS
plain=(-q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o "$work/plain.pdf" "$work/pages.ps")
enc=(-q -dNOPAUSE -dBATCH -sDEVICE=duzudide -sOwnerPassword=o -sUserPassword=u -dKeyLength=128
     -dEncryptionR=3 -o "$work/enc.pdf" "$work/pages.ps")
peer=(qpdf --allow-weak-crypto --encrypt u o 128 --use-aes=n -- "$work/plain.pdf" "$work/peer.pdf")
# cpu NAME CMD...: appends CMD's CPU seconds to NAME.cpu and its elapsed
# seconds to NAME.wall.
cpu() {
  local name=$1 t0; shift
  t0=$(now)
  /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
  echo "$(now) - $t0" | bc -l >>"$work/$name.wall"
  awk '{ print $1 + $2 }' "$work/t" >>"$work/$name.cpu"
}
"$QM" "${plain[@]}"  # the plain output the peer encrypts
for i in $(seq 1 "$runs"); do
  cpu plain "$QM" "${plain[@]}"
  cpu enc "$QM" "${enc[@]}"
  cpu peer "${peer[@]}"
done
report() {  # report KIND UNIT: the medians and the ratio
  local p e q
  p=$(median <"$work/plain.$1"); e=$(median <"$work/enc.$1"); q=$(median <"$work/peer.$1")
  awk -v p="$p" -v e="$e" -v q="$q" -v k="$2" -v n="$runs" 'BEGIN {
    printf "%s, medians of %d: qm plain %.3f s, encrypted %.3f s, qpdf %.3f s;", k, n, p, e, q
    printf " (encrypted - plain) / qpdf %.2f\n", (e - p) / q }'
}
report cpu "CPU time"
report wall "elapsed"
if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
  # instructions NAME CMD...: the instructions CMD executes, into NAME.ir.
  instructions() {
    local name=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" "$@" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$work/$name.cg" >"$work/$name.ir"
  }
  instructions plain "$QM" "${plain[@]}" &
  instructions enc "$QM" "${enc[@]}" &
  wait
  instructions peer "${peer[@]}"
  awk -v p="$(cat "$work/plain.ir")" -v e="$(cat "$work/enc.ir")" -v q="$(cat "$work/peer.ir")" 'BEGIN {
    printf "instructions: qm plain %.1fM, encrypted %.1fM, qpdf %.1fM;", p / 1e6, e / 1e6, q / 1e6
    printf " (encrypted - plain) / qpdf %.3f (target 2 or less)\n", (e - p) / q }'
fi
ls -l "$work/plain.pdf" "$work/enc.pdf" "$work/peer.pdf" | awk '{ print $5, $9 }' | sed "s|$work/||"
