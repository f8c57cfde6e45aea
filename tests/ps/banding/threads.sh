# Banded pages rendered on NumRenderingThreads threads are byte for byte the
# pages printed from a full-page buffer and on the calling thread, at several
# band heights and on several devices; the debugging switch ':' tells how
# many threads ran (never more than there are bands).
run() { "$QM" -q -dNOPAUSE -dBATCH "$@" 2>&1; }
same() {  # pages 1 to 5 and the image masks of page 8
  for page in 1 2 3 4 5 8; do
    cmp -s full.$page band.$page || echo "$1 page $page differs"
  done
  rm -f band.*
}
for dev in ppmraw pgmraw pbmraw pcx256; do
  run -sDEVICE=$dev -r72 -sOutputFile=full.%d "$CASES/pages.ps"
  cases="37:8"
  [ $dev = ppmraw ] && cases="37:1 37:2 37:4 37:8 1:4 0:8"
  for c in $cases; do
    bh=${c%:*} n=${c#*:}
    run -sDEVICE=$dev -r72 -dMaxBitmap=10000 -dBandHeight=$bh -dNumRenderingThreads=$n \
        -sOutputFile=band.%d "$CASES/pages.ps"
    same "$dev BandHeight=$bh NumRenderingThreads=$n"
  done
  rm -f full.*
done
# Images in an ICC-based space on 8 threads.
run -sDEVICE=ppmraw -r72 -sOutputFile=full.1 "$CASES/iccimage.ps"
run -sDEVICE=ppmraw -r72 -dMaxBitmap=10000 -dBandHeight=20 -dNumRenderingThreads=8 \
    -sOutputFile=band.1 "$CASES/iccimage.ps"
cmp -s full.1 band.1 || echo "ICC-based images differ"
rm -f full.* band.*
# Thread counts: 13 bands take 4 threads, 2 bands only 2, a huge request
# no more than the bands.
threads() { run -Z: "$@" -sOutputFile=band.%d "$CASES/pages.ps" | grep rendering | sort | uniq -c; rm -f band.*; }
threads -sDEVICE=pgmraw -r72 -dMaxBitmap=10000 -dBandHeight=64 -dNumRenderingThreads=4
threads -sDEVICE=pgmraw -r72 -g300x256 -dMaxBitmap=10000 -dBandHeight=128 -dNumRenderingThreads=4
threads -sDEVICE=pgmraw -r72 -g300x256 -dMaxBitmap=10000 -dBandHeight=64 -dNumRenderingThreads=2000000000
echo done
