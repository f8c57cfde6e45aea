# Tiling patterns printed banded (a small MaxBitmap, several band heights,
# the automatic one) are byte for byte the pages printed from a full-page
# buffer, with raster tiles and with tiles recorded as command lists.
run() { "$QM" -q -dNOPAUSE -dBATCH "$@" 2>&1; }
# compare LABEL FILE PAGES DEVICES [OPTIONS]: each device's pages of FILE,
# banded at each band height, against the full-page ones; prints how many
# pages each full run made.
compare() {
  local label=$1 file=$2 pages=$3 devs=$4; shift 4
  for dev in $devs; do
    run -sDEVICE=$dev -r72 "$@" -sOutputFile=full.%d "$CASES/$file"
    for bh in 0 1 37 64; do
      run -sDEVICE=$dev -r72 "$@" -dMaxBitmap=10000 -dBandHeight=$bh -sOutputFile=band.%d "$CASES/$file"
      for page in $(seq "$pages"); do
        cmp -s full.$page band.$page || echo "$label$dev BandHeight=$bh page $page differs"
      done
      rm -f band.*
    done
    ls full.* | wc -l
    rm -f full.*
  done
}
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
