# The contone devices' tags of one page: size, samples, photometric
# interpretation, software and page number.
. "$CASES/readback.sh"
for dev in tiffgray tiff24nc tiff48nc tiff32nc tiff64nc tiff12nc; do
  run $dev $dev.tif "$CASES/page.ps"
  echo "== $dev"
  tags $dev.tif ImageWidth ImageLength BitsPerSample Photometric SamplesPerPixel Software PageNumber XResolution Compression
done
