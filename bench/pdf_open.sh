#!/usr/bin/env bash
# Opening damaged and encrypted PDF documents, qm against pdftoppm on the
# same files: a 5000-page file whose cross-reference data are gone (qm
# rebuilds them from a scan of the file) and an AES-256 copy of it, page 1
# of each shown. Then a large manual (when pdflatex is installed): some 1,190
# pages of text with a table of contents and links made by pdflatex with
# hyperref (object streams), and the same rewritten by qpdf with a classic
# cross-reference table (some 25,000 entries), pages 500 to 502 drawn at 72
# dpi; for these the medians of wall time, user CPU time and peak resident
# size (/usr/bin/time) are given with their ratios. Both sides run
# alternately, one warm-up and then RUNS timed runs each; the medians and
# their ratio (qm / pdftoppm; under 1.0 means qm is faster) are printed. Not
# a test: nothing is asserted.
#
#   bench/pdf_open.sh                  QM=/path/to/qm bench/pdf_open.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
work=${BENCH_DIR:-${TMPDIR:-/tmp}/qm-bench-pdf-open}
mkdir -p "$work"
if [ -z "${QM:-}" ]; then
  QM="$root/build/release/qm"
  if [ ! -x "$QM" ]; then
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF >/dev/null
    ninja -C "$root/build/release" qm >/dev/null
  fi
fi
for tool in pdftoppm qpdf python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench/pdf_open.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -s "$work/aes256.pdf" ]; then
  {
    echo "obj 1"; echo "<< /Type /Catalog /Pages 2 0 R >>"
    echo "obj 2"
    printf '<< /Type /Pages /Count 5000 /MediaBox [0 0 200 200] /Kids ['
    for i in $(seq 0 4999); do printf ' %d 0 R' $((3 + 2 * i)); done; echo ' ] >>'
    for i in $(seq 0 4999); do
      echo "obj $((3 + 2 * i))"; echo "<< /Type /Page /Parent 2 0 R /Contents $((4 + 2 * i)) 0 R >>"
      echo "obj $((4 + 2 * i))"; echo "<< >>"; echo "stream"; echo "10 10 m 190 190 l S (page $i) pop"; echo "endstream"
    done
    echo "trailer /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]"
  } | python3 "$root/tests/tools/mkpdf.py" "$work/plain.pdf"
  qpdf "$work/plain.pdf" "$work/aes256.pdf" --encrypt u o 256 --force-R5 --
  # The cross-reference table and startxref's number overwritten with blanks.
  python3 - "$work/plain.pdf" "$work/noxref.pdf" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
i = d.rindex(b'xref\n0 ')
j = d.rindex(b'trailer')
d[i:j] = b' ' * (j - i)
k = d.rindex(b'startxref') + 10
d[k:d.index(b'\n', k)] = b'0'
open(sys.argv[2], 'wb').write(bytes(d))
PY
fi

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }
# row NAME FILE PASSWORD
row() {
  local name=$1 f=$2 pw=$3 qs=() ps=() t
  for i in $(seq 0 "$runs"); do
    t=$(now); "$QM" -q -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -sDEVICE=pgmraw -r72 \
      ${pw:+-sPDFPassword=$pw} -sOutputFile="$work/qm.pgm" "$f" >/dev/null 2>&1 || true
    [ "$i" -gt 0 ] && qs+=("$(echo "$(now) - $t" | bc)")
    t=$(now); pdftoppm -f 1 -l 1 -r 72 -gray ${pw:+-upw $pw} "$f" "$work/peer" >/dev/null 2>&1 || true
    [ "$i" -gt 0 ] && ps+=("$(echo "$(now) - $t" | bc)")
  done
  local q p
  q=$(printf '%s\n' "${qs[@]}" | median); p=$(printf '%s\n' "${ps[@]}" | median)
  printf '%-28s qm %8.3f s  pdftoppm %8.3f s  ratio %6.2f\n' "$name" "$q" "$p" "$(echo "$q / $p" | bc -l)"
}
row "rebuilt xref, 5000 pages" "$work/noxref.pdf" ""
row "AES-256, page 1" "$work/aes256.pdf" u

# The manual: 1,150 sections of random words, each on pages of its own, each
# paragraph ending in a reference to another section and a link.
if [ ! -s "$work/manual_classic.pdf" ] && command -v pdflatex >/dev/null 2>&1; then
  python3 - "$work/manual.tex" <<'PY'
import random, sys
rnd = random.Random(1186)
def words(n):
    return ' '.join(''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9)))
                    for _ in range(n))
with open(sys.argv[1], 'w') as f:
    f.write('\\documentclass{article}\\usepackage[margin=1.5cm]{geometry}\\usepackage{hyperref}'
            '\\begin{document}\\tableofcontents\\newpage\n')
    for s in range(1150):
        f.write('\\section{Part %d}\\label{s%d}\n' % (s + 1, s))
        for p in range(6):
            f.write('%s see \\ref{s%d} and \\url{http://x.org/%d}.\n\n' % (words(rnd.randint(60, 110)), rnd.randrange(1150), s))
        f.write('\\newpage\n')
    f.write('\\end{document}\n')
PY
  (cd "$work" && for pass in 1 2; do pdflatex -interaction=batchmode manual.tex >/dev/null 2>&1 || true; done)
  qpdf --object-streams=disable "$work/manual.pdf" "$work/manual_classic.pdf" || true
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }
# bigrow NAME FILE: pages 500 to 502; wall, user CPU and peak resident size.
bigrow() {
  local name=$1 f=$2 qw=() qu=() qm=() pw=() pu=() pm=() t
  for i in $(seq 0 "$runs"); do
    /usr/bin/time -f '%e %U %M' -o "$work/time.txt" "$QM" -q -dBATCH -dNOPAUSE -dFirstPage=500 -dLastPage=502 \
      -sDEVICE=pgmraw -r72 -sOutputFile="$work/qm%d.pgm" "$f" >/dev/null 2>&1 || true
    read -r a b c < "$work/time.txt"; [ "$i" -gt 0 ] && { qw+=("$a"); qu+=("$b"); qm+=("$c"); }
    /usr/bin/time -f '%e %U %M' -o "$work/time.txt" pdftoppm -f 500 -l 502 -r 72 -gray "$f" "$work/peer" \
      >/dev/null 2>&1 || true
    read -r a b c < "$work/time.txt"; [ "$i" -gt 0 ] && { pw+=("$a"); pu+=("$b"); pm+=("$c"); }
  done
  local q1 q2 q3 p1 p2 p3
  q1=$(printf '%s\n' "${qw[@]}" | median); q2=$(printf '%s\n' "${qu[@]}" | median); q3=$(printf '%s\n' "${qm[@]}" | median)
  p1=$(printf '%s\n' "${pw[@]}" | median); p2=$(printf '%s\n' "${pu[@]}" | median); p3=$(printf '%s\n' "${pm[@]}" | median)
  printf '%-28s qm %6.3f s %6.3f s user %6.1f MB  pdftoppm %6.3f s %6.3f s user %6.1f MB  ratios %5.2f %5.2f %5.2f\n' \
    "$name" "$q1" "$q2" "$(echo "$q3 / 1024" | bc -l)" "$p1" "$p2" "$(echo "$p3 / 1024" | bc -l)" \
    "$(ratio "$q1" "$p1")" "$(ratio "$q2" "$p2")" "$(ratio "$q3" "$p3")"
}
if [ -s "$work/manual_classic.pdf" ]; then
  bigrow "manual, object streams" "$work/manual.pdf"
  bigrow "manual, classic table" "$work/manual_classic.pdf"
fi
