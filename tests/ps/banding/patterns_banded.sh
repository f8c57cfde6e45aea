# Tiling patterns printed banded (a small MaxBitmap, several band heights,
# the automatic one) are byte for byte the pages printed from a full-page
# buffer, with raster tiles and with tiles recorded as command lists.
. "$CASES/lib.sh"
# Tiling patterns: pattern colours go to the bands with their tiles
# (coloured, uncoloured, large, turned and scaled ones; halftoned on
# pbmraw and pkmraw).
compare "patterns " patterns.ps 3 "ppmraw pgmraw pbmraw pkmraw"
# The same with every coloured tile recorded as a command list (each of
# 1000 bytes or more), sent to the bands as its band files: the pages are
# also those of raster tiles.
compare "pattern command lists " patterns.ps 3 "ppmraw pgmraw pbmraw pkmraw" -dMaxPatternBitmap=1000
for dev in ppmraw pgmraw pbmraw pkmraw; do
  run -sDEVICE=$dev -r72 -sOutputFile=full.%d "$CASES/patterns.ps"
  run -sDEVICE=$dev -r72 -dMaxPatternBitmap=1000 -sOutputFile=clist.%d "$CASES/patterns.ps"
  for page in 1 2 3; do
    cmp -s full.$page clist.$page || echo "$dev command-list tiles page $page differ from raster tiles"
  done
  rm -f full.* clist.*
done
# Render threads read the tiles into caches of their own, command-list
# tiles into in-memory band files of their own.
run -sDEVICE=ppmraw -r72 -sOutputFile=full.%d "$CASES/patterns.ps"
for max in 0 1000; do
  for bh in 0 37; do
    run -sDEVICE=ppmraw -r72 -dMaxPatternBitmap=$max -dMaxBitmap=10000 -dBandHeight=$bh \
        -dNumRenderingThreads=3 -sOutputFile=band.%d "$CASES/patterns.ps"
    for page in 1 2 3; do
      cmp -s full.$page band.$page || echo "threads MaxPatternBitmap=$max BandHeight=$bh page $page differs"
    done
    rm -f band.*
  done
done
rm -f full.*
# A job that ends with command-list tiles still in its pattern cache closes
# their in-memory band files: the leak check finds nothing.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
  run -sDEVICE=ppmraw -r72 -dMaxPatternBitmap=1000 -sOutputFile=clist.%d "$CASES/patterns.ps"
rm -f clist.*
