# Transparency pages printed banded (a small MaxBitmap, several band
# heights, the automatic one) are byte for byte the pages printed from a
# full-page buffer.
. "$CASES/lib.sh"
# Transparency: each record goes to the bands it concerns and every band
# composites its own part, in gray, RGB and CMYK, on contone and halftoned
# devices; also at 150 dpi and with render threads.
compare "transparency " transparency.ps 6 "ppmraw pgmraw pbmraw pkmraw" -g432x360
compare "transparency 150 dpi " transparency.ps 6 "ppmraw" -r150 -g900x750
for bh in 0 37; do
  run -sDEVICE=ppmraw -r72 -g432x360 -sOutputFile=full.%d "$CASES/transparency.ps"
  run -sDEVICE=ppmraw -r72 -g432x360 -dMaxBitmap=10000 -dBandHeight=$bh -dNumRenderingThreads=3 \
      -sOutputFile=band.%d "$CASES/transparency.ps"
  for page in 1 2 3 4 5 6; do
    cmp -s full.$page band.$page || echo "transparency threads BandHeight=$bh page $page differs"
  done
  rm -f full.* band.*
done
# A separation device: each band blends in CMYK and spots through the
# page's compressed colour list (images painted in CMYK leave the spots 0).
run -sDEVICE=psdcmyk -r72 -g432x360 -sOutputFile=full.%d.psd "$CASES/transparency.ps"
for bh in 0 37; do
  run -sDEVICE=psdcmyk -r72 -g432x360 -dMaxBitmap=10000 -dBandHeight=$bh \
      -sOutputFile=band.%d.psd "$CASES/transparency.ps"
  for page in 1 2 3 4 5 6; do
    cmp -s full.$page.psd band.$page.psd || echo "transparency psdcmyk BandHeight=$bh page $page differs"
  done
done
ls full.*.psd | wc -l
rm -f full.* band.*
