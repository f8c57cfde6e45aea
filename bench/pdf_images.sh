#!/usr/bin/env bash
# The PDF writer's images against cairo's PDF surface: 50 letter pages, each
# a 1024 x 1024 RGB photo-like image and a 2400 x 3300 one-bit mask painted
# in a colour, both lossless (Flate). The samples come from files, the same
# bytes on both sides. qm's time is duzudide's less nullpage's (reading the
# job and its data without writing); cairo's is a C program that paints the
# same through cairo_pdf_surface. Prints the medians of RUNS runs and their
# ratio (qm / cairo; under 1.0 means qm is faster), then the time and size
# of the same job with AutoFilterColorImages true (DCT or Flate chosen per
# image). Not a test: nothing is asserted. Needs libcairo2-dev.
#
#   bench/pdf_images.sh              RUNS=1 bench/pdf_images.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/bench_qm.sh"
bench_qm "$root"

# The samples: a smooth photo-like RGB image with fine texture, and a mask
# of scattered glyph-like blocks.
python3 - "$work" <<'PY'
import math, sys
w = sys.argv[1]
rgb = bytearray(1024 * 1024 * 3)
i = 0
for y in range(1024):
    for x in range(1024):
        t = ((x * 7919 + y * 104729) >> 3) & 15
        rgb[i] = int(127 + 120 * math.sin(x / 90.0)) ^ t
        rgb[i + 1] = int(127 + 120 * math.sin(y / 70.0 + x / 300.0))
        rgb[i + 2] = (x + y) >> 3 & 255
        i += 3
open(w + '/photo.rgb', 'wb').write(rgb)
row = 300  # bytes a row of 2400 bits
mask = bytearray(row * 3300)
for y in range(3300):
    for b in range(row):
        if (y // 40) % 2 == 0 and (b // 6) % 3 != 2 and (y % 40) < 28:
            mask[y * row + b] = 0xDB if (y + b) % 5 else 0xFF
open(w + '/mask.bits', 'wb').write(mask)
PY
cat >"$work/job.ps" <<PS
/photo ($work/photo.rgb) (r) file def
/mask ($work/mask.bits) (r) file def
50 {
  photo 0 setfileposition mask 0 setfileposition
  gsave 50 400 translate 340 340 scale
  1024 1024 8 [1024 0 0 -1024 0 1024] photo false 3 colorimage grestore
  gsave 0.1 0.2 0.6 setrgbcolor 0 0 translate 612 792 scale
  2400 3300 true [2400 0 0 -3300 0 3300] mask imagemask grestore
  showpage
} repeat
PS
cat >"$work/cairo_images.c" <<C
#include <cairo.h>
#include <cairo-pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static unsigned char *slurp(const char *name, size_t size) {
    unsigned char *b = malloc(size);
    FILE *f = fopen(name, "rb");
    if (!f || fread(b, 1, size, f) != size) exit(1);
    fclose(f);
    return b;
}
int main(int argc, char **argv) {
    cairo_surface_t *surface = cairo_pdf_surface_create(argv[1], 612, 792);
    cairo_t *cr = cairo_create(surface);
    for (int page = 0; page < 50; ++page) {
        /* The data is read for each page, as the job reads its files. */
        unsigned char *rgb = slurp("$work/photo.rgb", 1024 * 1024 * 3);
        unsigned char *bits = slurp("$work/mask.bits", 300 * 3300);
        cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1024, 1024);
        unsigned char *d = cairo_image_surface_get_data(img);
        int stride = cairo_image_surface_get_stride(img);
        cairo_surface_flush(img);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x) {
                const unsigned char *p = rgb + (y * 1024 + x) * 3;
                *(unsigned int *)(d + y * stride + 4 * x) = p[0] << 16 | p[1] << 8 | p[2];
            }
        cairo_surface_mark_dirty(img);
        cairo_surface_t *m = cairo_image_surface_create(CAIRO_FORMAT_A1, 2400, 3300);
        unsigned char *md = cairo_image_surface_get_data(m);
        int mstride = cairo_image_surface_get_stride(m);
        cairo_surface_flush(m);
        for (int y = 0; y < 3300; ++y)
            for (int b = 0; b < 300; ++b) {
                unsigned char v = bits[y * 300 + b], r = 0;
                for (int k = 0; k < 8; ++k) r |= ((v >> k) & 1) << (7 - k);  /* A1 is LSB first here */
                md[y * mstride + b] = r;
            }
        cairo_surface_mark_dirty(m);
        cairo_save(cr);
        cairo_translate(cr, 50, 792 - 400 - 340);
        cairo_scale(cr, 340.0 / 1024, 340.0 / 1024);
        cairo_set_source_surface(cr, img, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_save(cr);
        cairo_scale(cr, 612.0 / 2400, 792.0 / 3300);
        cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
        cairo_mask_surface(cr, m, 0, 0);
        cairo_restore(cr);
        cairo_show_page(cr);
        cairo_surface_destroy(img);
        cairo_surface_destroy(m);
        free(rgb);
        free(bits);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return 0;
}
C
cc -O2 -o "$work/cairo_images" "$work/cairo_images.c" $(pkg-config --cflags --libs cairo)

qm_args=(-q -dBATCH -dNOPAUSE -dNOSAFER)
for i in $(seq 1 "$runs"); do
  w=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=duzudide -o "$work/qm.pdf" "$work/job.ps")
  n=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=nullpage "$work/job.ps")
  c=$(elapsed "$work/cairo_images" "$work/cairo.pdf")
  a=$(elapsed "$QM" "${qm_args[@]}" -sDEVICE=duzudide -dAutoFilterColorImages=true \
        -o "$work/auto.pdf" "$work/job.ps")
  echo "$w - $n" | bc -l >>"$work/qm.times"
  echo "$a - $n" | bc -l >>"$work/auto.times"
  echo "$c" >>"$work/cairo.times"
done
q=$(median <"$work/qm.times")
k=$(median <"$work/cairo.times")
a=$(median <"$work/auto.times")
printf 'duzudide less nullpage %.3f s, cairo PDF surface %.3f s, ratio %.2f (target <= 1.5)\n' \
  "$q" "$k" "$(echo "$q / $k" | bc -l)"
printf 'AutoFilterColorImages true: %.3f s, ratio %.2f against cairo\n' "$a" "$(echo "$a / $k" | bc -l)"
printf 'output: qm %s bytes (AutoFilter %s bytes), cairo %s bytes\n' "$(stat -c %s "$work/qm.pdf")" \
  "$(stat -c %s "$work/auto.pdf")" "$(stat -c %s "$work/cairo.pdf")"
