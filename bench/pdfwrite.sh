#!/usr/bin/env bash
# Writing PDF, qm's duzudide against pdftocairo -pdf on the same documents:
# a pdflatex document of some 36 pages (dense text in several fonts and
# sizes, mathematics and tables; made here with pdflatex), which both read
# as PDF, and the bash manual page, which qm reads as groff's PostScript
# (groff -man -Tps) and pdftocairo as groff's PDF (groff -man -Tpdf). Both
# sides run alternately, one warm-up and then RUNS timed runs each; the
# medians of the wall times, their ratio (qm / pdftocairo; under 1.0 means
# qm is faster), the peak resident size of qm's last run and the sizes of the
# written files and their ratio are printed. With QM_BEFORE (another qm, say
# a build of an earlier revision) that binary runs too, alternating with the
# others, and its rows follow; then every page written by both is drawn by
# pdftoppm (150 dpi gray) and the pages that differ are counted. Not a test:
# nothing is asserted.
#
#   bench/pdfwrite.sh                  QM=/path/to/qm QM_BEFORE=/path/to/old/qm RUNS=2 bench/pdfwrite.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
sections=${SECTIONS:-52}  # of the pdflatex document: 52 make 36 pages
work=${BENCH_DIR:-${TMPDIR:-/tmp}/qm-bench-pdfwrite}
mkdir -p "$work"
. "$root/bench/bench_qm.sh"
bench_qm "$root"
for tool in pdftocairo pdftoppm pdfinfo pdflatex groff bc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench/pdfwrite.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -s "$work/manual.pdf" ]; then
  ( cd "$work" && cat > manual.tex <<TEX
\\documentclass[10pt]{article}
\\usepackage{amsmath,amssymb}
\\usepackage[margin=2cm]{geometry}
\\newcount\\sec
\\newcommand{\\para}{Text in roman, \\textbf{bold}, \\textit{italic}, \\textsl{slanted}, \\textsc{Small Caps},
  \\texttt{typewriter} and \\textsf{sans serif}, with sizes {\\small small}, {\\large large} and {\\Large larger},
  numbers 3.14159 and \$x^2 + y^2 = r^2\$, \$\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}\$ inline. }
\\begin{document}
\\tableofcontents
\\loop
\\section{Section \\the\\sec}
\\para\\para\\para\\para\\para\\para
\\begin{align}
  f(x) &= \\sum_{n=1}^{\\infty} \\frac{a_n}{n^2} + \\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}
          \\begin{pmatrix} x_1 \\\\ x_2 \\end{pmatrix}, \\qquad \\Gamma(z) = \\int_0^\\infty t^{z-1} e^{-t}\\, dt
\\end{align}
\\begin{tabular}{|l|r|c|} \\hline Name & Value & Unit \\\\ \\hline alpha & 1.25 & m \\\\ beta & 300 & s \\\\ \\hline \\end{tabular}
\\para\\para\\para\\para\\para\\para\\para\\para
\\advance\\sec 1
\\ifnum\\sec<$sections \\repeat
\\end{document}
TEX
    pdflatex -interaction=batchmode manual.tex >/dev/null 2>&1
    pdflatex -interaction=batchmode manual.tex >/dev/null 2>&1 )
fi
if [ ! -s "$work/bash.ps" ]; then
  zcat /usr/share/man/man1/bash.1.gz | groff -man -Tps >"$work/bash.ps" 2>/dev/null
  zcat /usr/share/man/man1/bash.1.gz | groff -man -Tpdf >"$work/bash.pdf" 2>/dev/null
fi

# row NAME QM-INPUT PEER-INPUT: times and sizes of one document.
row() {
  local name=$1 qin=$2 pin=$3 qs=() bs=() ps=() t rss=0 brss=0
  local pages; pages=$(pdfinfo "$work/$pin" | awk '/^Pages:/ { print $2 }')
  for i in $(seq 0 "$runs"); do
    t=$(now); /usr/bin/time -f %M -o "$work/rss" "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide \
      -sOutputFile="$work/qm.pdf" "$work/$qin" >/dev/null 2>&1
    [ "$i" -gt 0 ] && qs+=("$(echo "$(now) - $t" | bc)") && rss=$(cat "$work/rss")
    if [ -n "${QM_BEFORE:-}" ]; then
      t=$(now); /usr/bin/time -f %M -o "$work/rss" "$QM_BEFORE" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide \
        -sOutputFile="$work/before.pdf" "$work/$qin" >/dev/null 2>&1
      [ "$i" -gt 0 ] && bs+=("$(echo "$(now) - $t" | bc)") && brss=$(cat "$work/rss")
    fi
    t=$(now); pdftocairo -pdf "$work/$pin" "$work/cairo.pdf" >/dev/null 2>&1
    [ "$i" -gt 0 ] && ps+=("$(echo "$(now) - $t" | bc)")
  done
  local q p qsize psize
  q=$(printf '%s\n' "${qs[@]}" | median); p=$(printf '%s\n' "${ps[@]}" | median)
  qsize=$(stat -c %s "$work/qm.pdf"); psize=$(stat -c %s "$work/cairo.pdf")
  printf '%-26s %3d pages  qm %6.2f s  pdftocairo %6.2f s  ratio %5.2f  size %8d / %8d = %5.2f  qm peak %d KB\n' \
    "$name" "$pages" "$q" "$p" "$(echo "$q / $p" | bc -l)" "$qsize" "$psize" \
    "$(echo "$qsize / $psize" | bc -l)" "$rss"
  if [ -n "${QM_BEFORE:-}" ]; then
    local b bsize
    b=$(printf '%s\n' "${bs[@]}" | median); bsize=$(stat -c %s "$work/before.pdf")
    printf '%-26s %3d pages  qm %6.2f s  pdftocairo %6.2f s  ratio %5.2f  size %8d / %8d = %5.2f  qm peak %d KB\n' \
      "  (QM_BEFORE)" "$pages" "$b" "$p" "$(echo "$b / $p" | bc -l)" "$bsize" "$psize" \
      "$(echo "$bsize / $psize" | bc -l)" "$brss"
    # What the written pages draw, before and after.
    rm -rf "$work/px"; mkdir "$work/px"
    pdftoppm -r 150 -gray "$work/qm.pdf" "$work/px/after" 2>/dev/null
    pdftoppm -r 150 -gray "$work/before.pdf" "$work/px/before" 2>/dev/null
    local differ=0 f
    for f in "$work"/px/after-*.pgm; do
      cmp -s "$f" "$work/px/before-${f##*/after-}" || differ=$((differ + 1))
    done
    printf '%-26s pages drawn by pdftoppm at 150 dpi that differ: %d of %d\n' "" "$differ" "$pages"
    rm -rf "$work/px"
  fi
}
row "pdflatex document" manual.pdf manual.pdf
row "groff manual (bash.1)" bash.ps bash.pdf
