# Parameters: a fax compression on an 8-bit device is refused with its
# message and the old value kept; tiffscaled (1-bit output) takes it; an
# unknown name is undefined; a bad MinFeatureSize stores nothing. lzw and
# pack work on all seven contone devices and decompress to the same pixels.
. "$CASES/readback.sh"
for dev in tiffgray tiffscaled; do
  echo "== $dev"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -sOutputFile=x.tif "$CASES/params.ps" 2>err.txt
  cat err.txt
done
for dev in tiffgray tiffscaled tiff12nc tiff24nc tiff48nc tiff32nc tiff64nc; do
  extra=
  [ $dev = tiffscaled ] && extra="-r300 -dDownScaleFactor=3"
  run $dev none.tif "$CASES/page.ps" $extra
  for c in lzw pack; do
    run $dev $c.tif "$CASES/page.ps" -sCompression=$c $extra
    tiffcp -c none $c.tif $c-none.tif
    echo "$dev $c $(tags $c.tif Compression | tail -1) $($PY "$CASES/tiffpix.py" same none.tif $c-none.tif)"
  done
  rm -f ./*.tif
done
