# Every page printed banded (a small MaxBitmap, several band heights, the
# automatic one) is byte for byte the page printed from a full-page buffer.
run() { "$QM" -q -dNOPAUSE -dBATCH "$@" 2>&1; }
for dev in ppmraw pgmraw pbmraw; do
  run -sDEVICE=$dev -r72 -sOutputFile=full.%d "$CASES/pages.ps"
  for bh in 0 1 37 64; do
    run -sDEVICE=$dev -r72 -dMaxBitmap=10000 -dBandHeight=$bh -sOutputFile=band.%d "$CASES/pages.ps"
    for page in 1 2 3 4 5 6 7 8; do
      cmp -s full.$page band.$page || echo "$dev BandHeight=$bh page $page differs"
    done
    rm -f band.*
  done
  ls full.* | wc -l
  rm -f full.*
done
# Band counts: 256 lines in four bands of 64, 257 in five.
for g in 300x256 300x257; do
  run -sDEVICE=ppmraw -r72 -g$g -sOutputFile=full.%d "$CASES/pages.ps"
  run -sDEVICE=ppmraw -r72 -g$g -dMaxBitmap=10000 -dBandHeight=64 -sOutputFile=band.%d "$CASES/pages.ps"
  for page in 1 2 3 4 5 6 7 8; do
    cmp -s full.$page band.$page || echo "-g$g page $page differs"
  done
  rm -f full.* band.*
done
echo done
# Overprint on a banded separation device: the compositor goes to every
# band, and the page is the full page's.
run -sDEVICE=psdcmyk -r72 -sOutputFile=full.psd "$CASES/overprint.ps"
ls -s full.psd | awk '{ print ($1 > 0) ? "psdcmyk page written" : "psdcmyk page empty" }'
for bh in 0 1 17 64; do
  run -sDEVICE=psdcmyk -r72 -dMaxBitmap=10000 -dBandHeight=$bh -sOutputFile=band.psd "$CASES/overprint.ps"
  cmp -s full.psd band.psd || echo "psdcmyk BandHeight=$bh differs"
done
rm -f full.psd band.psd
echo overprint done
