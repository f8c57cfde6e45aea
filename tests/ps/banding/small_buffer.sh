# A buffer whose command space, after the tile cache and the band states,
# is smaller than the largest single command (a bitmap row, a halftone
# segment, a piece of image data) must still print the page: those are cut
# to what the buffer holds, and a buffer too small for a transfer map (never
# cut) is doubled. With -g200x100 and one-line bands, the buffer sizes below
# run from too small for the band states (the buffer is doubled) through
# the sizes that left under 4 KB of command space (a VMerror in image
# before) to comfortable ones.
for dev in ppmraw pgmraw pbmraw; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=$dev -g200x100 -sOutputFile=full "$CASES/small_buffer.ps" 2>&1
  sizes=0 bad=0
  for bs in $(seq 30000 400 42000); do
    sizes=$((sizes + 1))
    rm -f band
    err=$("$QM" -q -dNOPAUSE -dBATCH -sDEVICE=$dev -g200x100 -dMaxBitmap=10000 -dBandHeight=1 \
          -dBufferSpace=$bs -sOutputFile=band "$CASES/small_buffer.ps" 2>&1 | grep -m1 Error)
    if ! cmp -s full band || [ -n "$err" ]; then
      bad=$((bad + 1))
      [ $bad -le 3 ] && echo "$dev BufferSpace=$bs: not the full page ${err}"
    fi
  done
  echo "$dev: $sizes buffer sizes, $bad not the full page"
done
