# The outgoing page of a page-size change is transmitted in its own size
# before the device's memory is resized or opened anew (the first is the
# default letter page): every page must be white but for what was drawn on
# it, and the same bytes whatever the heap held before (two runs
# with different fillings of new heap blocks), from a full-page buffer and
# banded, on raster families of 1, 4, 8, 24 and 32 bits.
check() {  # DEV SWITCHES...: runs twice, compares, and checks the pixels
  dev=$1; shift
  for fill in 85 170; do
    mkdir -p run$fill
    MALLOC_PERTURB_=$fill \
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}malloc_fill_byte=$fill:max_malloc_fill_size=$((1 << 22)) \
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=$dev "$@" \
      -sOutputFile=run$fill/p%02d "$CASES/page_size_change.ps" 2>&1
  done
  python3 - "$dev $*" run85/* <<'PY'
import re, sys
# TIFF files carry the time they were written: masked.
stamp = re.compile(rb'\d{4}:\d\d:\d\d \d\d:\d\d:\d\d')
for path in sys.argv[2:]:
    a, b = (stamp.sub(b'-' * 19, open(p, 'rb').read())
            for p in (path, path.replace('run85/', 'run170/')))
    if a != b:
        print(sys.argv[1], path[6:] + ': differs between runs')
PY
  for f in run85/*; do
    case $dev in
      png*) pngtopnm "$f" ;;
      tiff*) tifftopnm "$f" 2>/dev/null ;;
      *) cat "$f" ;;
    esac | ppmtoppm >"$f.ppm" 2>/dev/null
  done
  python3 - "$dev $*" run85/*.ppm <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
what, files = sys.argv[1], sys.argv[2:]
sizes = []
for n, path in enumerate(files, 1):
    data = open(path, 'rb').read()
    f, pos = pnm_fields(data, 0, 4)
    w, h = int(f[1]), int(f[2])
    px = data[pos + 1:pos + 1 + w * h * 3]
    sizes.append('%dx%d' % (w, h))
    if n < len(files):
        if px != b'\xff' * len(px):
            print(what, 'page', n, 'not white')
        continue
    dark = [(i // 3 % w, i // 3 // w) for i in range(0, len(px), 3)
            if px[i:i + 3] != b'\xff\xff\xff']
    # The last page: the square at the lower left, black (CMYK black read
    # back as RGB is nearly so), and the rest white.
    side = round(w * 18 / 100)
    inside = [(x, y) for x, y in dark if x < side + 1 and y >= h - side - 1]
    black = sum(max(px[3 * (y * w + x):3 * (y * w + x) + 3]) < 64 for x, y in dark)
    if len(inside) != len(dark) or black < (side - 1) ** 2:
        print(what, 'last page: square', len(inside), 'dark', len(dark), 'black', black)
print(what, ' '.join(sizes))
PY
  rm -rf run85 run170
}
check ppmraw -r40
check ppmraw -r150 -dMaxBitmap=10000
check pbmraw -r40
check pbmraw -r150 -dMaxBitmap=10000
check pgmraw -r150 -dMaxBitmap=10000
check pkmraw -r40
check pngmono -r40
check png16m -r150 -dMaxBitmap=10000
check tiffg4 -r150 -dMaxBitmap=10000
check tiff32nc -r40
