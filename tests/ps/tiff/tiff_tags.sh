# The contone devices' tags of one page: size, samples, photometric
# interpretation, software and page number.
. "$CASES/readback.sh"
for dev in tiffgray tiff24nc tiff48nc tiff32nc tiff64nc tiff12nc; do
  run $dev $dev.tif "$CASES/page.ps"
  echo "== $dev"
  tags $dev.tif ImageWidth ImageLength BitsPerSample Photometric SamplesPerPixel Software PageNumber XResolution Compression
done
echo "== samples: white, the red band, the gray band, the black square"
for dev in tiffgray tiff24nc tiff48nc tiff12nc; do
  echo "$dev: $($PY "$CASES/tiffpix.py" probe $dev.tif 0 10,10 10,142 10,442 120,667 | tr '\n' ' ')"
done
echo "== strips"
run tiffgray one.tif "$CASES/page.ps" -dMaxStripSize=0
tags one.tif RowsPerStrip StripOffsets | grep -v '^Magic\|^Dir'
run tiffgray rows.tif "$CASES/page.ps" -dMaxStripSize=100
tags rows.tif RowsPerStrip | grep -v '^Magic\|^Dir'
echo "== an L*a*b* output profile"
run tiff24nc lab.tif "$CASES/page.ps" -sOutputICCProfile=lab.icc
tags lab.tif Photometric | grep -v '^Magic\|^Dir'
