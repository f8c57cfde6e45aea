# A failed write (here the file size limit, with SIGXFSZ ignored so that the
# write fails instead of ending qm) is an ioerror with a message, and no
# page is left half written: a file with no complete page is removed, a
# multi-page file (PNM pages, TIFF directories, the separation files) keeps
# the pages completed before it. A ppmraw page at 72 dpi is 1454176 bytes.
trap '' XFSZ
pages='/p { showpage } def p p p p'
# case: limit in kB, device, file name, other switches
while read -r limit device name other; do
  rm -rf out && mkdir out
  (ulimit -f "$limit"; "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$device" -r72 $other -o "out/$name" -c "$pages" 2>&1) |
    grep -E '^\*\*\*\*|^Error'
  echo "$device $name at ${limit}k: exit ${PIPESTATUS[0]}; left: $(cd out && ls | tr '\n' ' ')"
  for f in out/*; do
    [ -e "$f" ] || continue
    case $f in
      *.ppm) python3 -c "
import sys
d = open(sys.argv[1], 'rb').read(); n = 0
while d:
    assert d.startswith(b'P6'), 'not a PNM page'
    parts = d.split(b'\n', 3)   # magic, comment, size, maxval + data
    w, h = map(int, parts[2].split()); rest = parts[3].split(b'\n', 1)[1]
    assert len(rest) >= 3 * w * h, 'short page'
    d = rest[3 * w * h:]; n += 1
print('  %s: %d whole pages' % (sys.argv[1][4:], n))" "$f" ;;
      *.tif) echo "  ${f#out/}: $(tiffinfo "$f" 2>&1 | grep -c 'TIFF Directory') directories, $(tiffinfo "$f" 2>&1 >/dev/null | wc -l) messages" ;;
      *) echo "  ${f#out/}: $(wc -c <"$f") bytes" ;;
    esac
  done
done <<'CASES'
3000 ppmraw all.ppm
1000 ppmraw page-%d.ppm
3000 tiff24nc all.tif
1000 tiff24nc page-%d.tif
3000 tiffsep sep.tif
CASES
