#!/usr/bin/env bash
# The cost of encryption in the PDF writer against a real peer: 200
# image-heavy pages written plain and encrypted (RC4, 128 bits, revision 3);
# the difference of the two qm times against qpdf encrypting the plain
# output the same way (one run each; target 2 or less). Not a test: nothing
# is asserted.
#
#   bench/pdf_encrypt.sh                QM=/path/to/qm bench/pdf_encrypt.sh
set -euo pipefail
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
t0=$(now); "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o "$work/plain.pdf" "$work/pages.ps"; t1=$(now)
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -sOwnerPassword=o -sUserPassword=u -dKeyLength=128 \
  -dEncryptionR=3 -o "$work/enc.pdf" "$work/pages.ps"; t2=$(now)
qpdf --allow-weak-crypto --encrypt u o 128 --use-aes=n -- "$work/plain.pdf" "$work/peer.pdf"; t3=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN {
  plain = b - a; enc = c - b; peer = d - c
  printf "qm plain %.2f s, qm encrypted %.2f s, qpdf encrypting the plain output %.2f s\n", plain, enc, peer
  printf "ratio (encrypted - plain) / qpdf: %.2f (target 2 or less)\n", (enc - plain) / peer }'
ls -l "$work/plain.pdf" "$work/enc.pdf" | awk '{ print $5, $9 }'
