# Pages whose fills use transparent tiles, printed banded (the tiles go to
# the bands with the fills and each band's compositing device fills with
# them), are byte for byte the pages printed from a full-page buffer; also
# with every coloured tile a command list and with render threads.
. "$CASES/lib.sh"
compare "tiles " transparent_tiles.ps 3 "ppmraw pgmraw pbmraw pkmraw" -g432x360
compare "tiles 150 dpi " transparent_tiles.ps 3 "ppmraw" -r150 -g900x750
compare "tiles as command lists " transparent_tiles.ps 3 "ppmraw" -g432x360 -dMaxPatternBitmap=1000
# Without the compositing device (a transparent pattern is made only for
# contone pages there).
compare "tile alone " transparent_tile_alone.ps 1 "ppmraw pgmraw" -g432x360
run -sDEVICE=ppmraw -r72 -g432x360 -sOutputFile=full.%d "$CASES/transparent_tiles.ps"
run -sDEVICE=ppmraw -r72 -g432x360 -dMaxBitmap=10000 -dBandHeight=37 -dNumRenderingThreads=3 \
    -sOutputFile=band.%d "$CASES/transparent_tiles.ps"
for page in 1 2 3; do
  cmp -s full.$page band.$page || echo "tiles threads page $page differs"
done
rm -f full.* band.*
