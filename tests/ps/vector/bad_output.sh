# A write that fails (a full device) ends the job with ioerror and a
# non-zero exit on every writer; a 10000 x 10000 RGB image written in binary
# by pswrite takes under 64 MB more memory than a 10 x 10 one (it is not
# buffered whole: larger images are written ASCII85 encoded as they come).
for dev in pswrite epswrite cgmmono cgm8 cgm24; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -sOutputFile=/dev/full -c '0 0 100 100 rectfill showpage' \
    >msg 2>&1
  echo "$dev to /dev/full: exit $?; $(grep -m1 -o 'Error: /[a-z]*' msg)"
done
# Freed memory is not held in quarantine, so that the peak is what the writer keeps.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"
peak() {
  /usr/bin/time -f '%M' -o peak.txt "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 \
    -dASCII85EncodePages=false "$@" -o /dev/null "$CASES/bigimage.ps" || echo "exit $?"
  tail -1 peak.txt
}
small=$(peak -dn=10)
large=$(peak)
[ $((large - small)) -lt 65536 ] && echo "peak memory grows by under 64 MB" \
  || echo "peak memory grows by $(((large - small) / 1024)) MB"
# Up to 8 MB an image is buffered and written in binary; above, ASCII85;
# either way it renders as the job does.
for n in 10 1500 2000; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -dASCII85EncodePages=false -dn=$n \
    -o b.ps "$CASES/bigimage.ps"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r18 -o back.ppm b.ps
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r18 -dn=$n -o direct.ppm "$CASES/bigimage.ps"
  echo -n "$n x $n rendered: "; /usr/bin/python3 "$CASES/compare.py" direct.ppm back.ppm
  echo "$n x $n: $(grep -c '^%%BeginData' b.ps) binary blocks, $(grep -c '\]@ false 3$' b.ps) binary" \
    "and $(grep -c '\]@X false 3$' b.ps) ASCII85 sources"
done
