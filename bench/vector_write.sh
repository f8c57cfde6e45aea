#!/usr/bin/env bash
# A vector writer against cairo's surface of the same format: 100 letter
# pages, each of 2000 filled triangles and 2000 stroked curves in random
# colours (the same seeded sequence on both sides). qm's time is the
# writer's less nullpage's (interpreting the job without writing it);
# cairo's is a C program that draws the same through cairo_ps_surface or
# cairo_pdf_surface. Prints both medians of RUNS runs and their ratio
# (qm / cairo; under 1.0 means qm is faster). WRITER=ps (default) times
# pswrite, WRITER=pdf duzudide, WRITER=ps2 ps2write (against cairo's PS
# surface; its time with CompressPages off is printed too). Not a test:
# nothing is asserted. Needs libcairo2-dev.
#
#   bench/vector_write.sh              WRITER=pdf RUNS=1 bench/vector_write.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-5}
writer=${WRITER:-ps}
case $writer in
  ps) device=pswrite ;;
  pdf) device=duzudide ;;
  ps2) device=ps2write ;;
  *) echo "WRITER is ps, pdf or ps2"; exit 1 ;;
esac
surface=${writer/ps2/ps}
target=1.5
[ "$writer" = ps2 ] && target=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"

# The random sequence: s <- (s * 75 + 74) mod 65537, from 12345; r(n) is
# s mod n. Both sides draw in this order per item: coordinates, colour.
cat >"$work/job.ps" <<'PS'
/s 12345 def
/r { s 75 mul 74 add 65537 mod /s exch def s exch mod } bind def
/c { 256 r 255 div } bind def
100 {
  2000 { c c c setrgbcolor 612 r 792 r moveto 612 r 792 r lineto 612 r 792 r lineto
         closepath fill } repeat
  2000 { c c c setrgbcolor 10 r 1 add setlinewidth 612 r 792 r moveto
         612 r 792 r 612 r 792 r 612 r 792 r curveto stroke } repeat
  showpage
} repeat
PS
cat >"$work/cairo_ps.c" <<'C'
#include <cairo.h>
#include <cairo-ps.h>
#include <cairo-pdf.h>
#include <string.h>
static long s = 12345;
static long r(long n) { s = (s * 75 + 74) % 65537; return s % n; }
static double c(void) { return r(256) / 255.0; }
int main(int argc, char **argv) {
    cairo_surface_t *surface = argc > 2 && strcmp(argv[2], "pdf") == 0
                                   ? cairo_pdf_surface_create(argv[1], 612, 792)
                                   : cairo_ps_surface_create(argv[1], 612, 792);
    cairo_t *cr = cairo_create(surface);
    for (int page = 0; page < 100; ++page) {
        for (int i = 0; i < 2000; ++i) {
            double rgb[3];
            for (int k = 0; k < 3; ++k) rgb[k] = c();
            cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
            double p[6];
            for (int k = 0; k < 6; ++k) p[k] = r(k % 2 ? 792 : 612);
            cairo_move_to(cr, p[0], 792 - p[1]);
            cairo_line_to(cr, p[2], 792 - p[3]);
            cairo_line_to(cr, p[4], 792 - p[5]);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        for (int i = 0; i < 2000; ++i) {
            double rgb[3];
            for (int k = 0; k < 3; ++k) rgb[k] = c();
            cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
            cairo_set_line_width(cr, r(10) + 1);
            double p[8];
            for (int k = 0; k < 8; ++k) p[k] = r(k % 2 ? 792 : 612);
            cairo_move_to(cr, p[0], 792 - p[1]);
            cairo_curve_to(cr, p[2], 792 - p[3], p[4], 792 - p[5], p[6], 792 - p[7]);
            cairo_stroke(cr);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return 0;
}
C
cc -O2 -o "$work/cairo_ps" "$work/cairo_ps.c" $(pkg-config --cflags --libs cairo)

qm_args=(-q -dBATCH -dNOPAUSE -dSAFER)
for i in $(seq 0 "$runs"); do
  w=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=$device -o "$work/qm.$writer" "$work/job.ps")
  n=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=nullpage "$work/job.ps")
  c=$(elapsed "$work/cairo_ps" "$work/cairo.$writer" "$surface")
  if [ "$writer" = ps2 ]; then
    u=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=$device -dCompressPages=false -o "$work/qmu.$writer" "$work/job.ps")
    [ "$i" -gt 0 ] && echo "$u - $n" | bc -l >>"$work/qmu.times"
  fi
  [ "$i" -eq 0 ] && continue  # warm-up
  echo "$w - $n" | bc -l >>"$work/qm.times"
  echo "$c" >>"$work/cairo.times"
done
q=$(median <"$work/qm.times")
k=$(median <"$work/cairo.times")
printf '%s less nullpage %.3f s, cairo %s surface %.3f s, ratio %.2f (target <= %s)\n' \
  "$device" "$q" "${surface^^}" "$k" "$(echo "$q / $k" | bc -l)" "$target"
if [ "$writer" = ps2 ]; then
  u=$(median <"$work/qmu.times")
  printf '%s with CompressPages off %.3f s, ratio %.2f\n' "$device" "$u" "$(echo "$u / $k" | bc -l)"
fi
printf 'output: qm %s bytes, cairo %s bytes\n' "$(stat -c %s "$work/qm.$writer")" \
  "$(stat -c %s "$work/cairo.$writer")"
