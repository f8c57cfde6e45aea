# Every page printed banded (a small MaxBitmap, several band heights, the
# automatic one) is byte for byte the page printed from a full-page buffer.
. "$CASES/lib.sh"
compare "" pages.ps 8 "ppmraw pgmraw pbmraw"
# Text from the character cache (cached glyphs drawn through the band
# list's tile cache), also under clips and cut by the page edges.
compare "text " text.ps 2 "ppmraw pgmraw pbmraw"
# Anti-aliased text: glyphs as 4-bit alpha masks through the tile cache.
compare "alpha text " text.ps 2 "ppmraw pgmraw" -dTextAlphaBits=4
# Sampled images (gray, RGB, CMYK, Indexed, ImageType 4, planar, turned,
# under transfers and black generation) on gray, RGB and CMYK devices.
compare "images " images.ps 3 "ppmraw pgmraw pbmraw pkmraw" -g320x260
# Smooth shadings of every type, in gray, RGB and CMYK, clipped and as a
# pattern.
compare "shading " shading.ps 5 "ppmraw pgmraw pbmraw pkmraw" -g310x260
# The TIFF writers, which take the page from the full-page buffer in place
# but copy a banded page line by line: the same files but for DateTime.
same_tiff() {  # FILE1 FILE2: equal once the DateTime values are masked
  python3 - "$1" "$2" <<'PY'
import re, sys
a, b = (re.sub(rb'\d{4}:\d\d:\d\d \d\d:\d\d:\d\d', b'-' * 19, open(p, 'rb').read())
        for p in sys.argv[1:3])
sys.exit(a != b)
PY
}
for dev in tiff24nc tiff12nc tiff48nc tiffgray tifflzw tiffg4; do
  run -sDEVICE=$dev -r72 -g301x257 -sOutputFile=full.tif "$CASES/pages.ps"
  for c in 37:1 0:1 257:1 37:3; do
    bh=${c%:*} n=${c#*:}
    run -sDEVICE=$dev -r72 -g301x257 -dMaxBitmap=10000 -dBandHeight=$bh -dNumRenderingThreads=$n \
        -sOutputFile=band.tif "$CASES/pages.ps"
    same_tiff full.tif band.tif || echo "$dev BandHeight=$bh NumRenderingThreads=$n differs"
  done
  tiffinfo full.tif 2>/dev/null | grep -c 'Image Width: 301 Image Length: 257'  # the seven pages at the size asked
  rm -f full.tif band.tif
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
