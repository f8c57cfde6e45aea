# The TIFF fax devices: tags of a default tiffg3 page and its pixels (the
# pbmraw rendering at 204 x 196 cut to 1728 columns), the Group 3 and 4
# options, FillOrder.
. "$CASES/readback.sh"
run tiffg3 g3.tif "$CASES/page.ps"
tags g3.tif ImageWidth ImageLength XResolution YResolution Compression Group3Options Photometric FillOrder
run pbmraw page.pbm "$CASES/page.ps" -r204x196
tiffcp -c none g3.tif g3-none.tif
$PY "$CASES/tiffpix.py" pbm g3-none.tif page.pbm
for dev in tiffg32d tiffg4 tiffcrle tifflzw tiffpack; do
  run $dev $dev.tif "$CASES/page.ps"
  echo "== $dev"
  tags $dev.tif ImageWidth Compression Group3Options Group4Options FillOrder | grep -v '^Magic\|^Dir'
  tiffcp -c none $dev.tif none.tif
  $PY "$CASES/tiffpix.py" pbm none.tif page.pbm
done
echo "== lzw on tiffg3: no Group3Options"
run tiffg3 lzw.tif "$CASES/page.ps" -sCompression=lzw
tags lzw.tif Compression Group3Options | grep -v '^Magic\|^Dir'
echo "== FillOrder 2"
run tiffg4 fo.tif "$CASES/page.ps" -dFillOrder=2
tags fo.tif FillOrder | grep -v '^Magic\|^Dir'
tiffcp -c none -f msb2lsb fo.tif none.tif
$PY "$CASES/tiffpix.py" pbm none.tif page.pbm
run tifflzw fo.tif "$CASES/page.ps" -dFillOrder=2
tags fo.tif FillOrder | grep -v '^Magic\|^Dir'
echo "== refused"
cat >bad.ps <<'PS'
/d currentdevice def
/param { d null .getdeviceparams >> exch get == } def
{ d << /FillOrder 0 /MaxStripSize 0 >> true mark /MaxStripSize 5000 /FillOrder 3 .putdeviceparams } stopped
{ $error /errorname get == } if clear
/FillOrder param /MaxStripSize param
{ d << /MinFeatureSize 0 >> true mark /MinFeatureSize 5 .putdeviceparams } stopped
{ $error /errorname get == } if clear
/MinFeatureSize param
{ d << /Compression 0 >> true mark /Compression (zip) .putdeviceparams } stopped
{ $error /errorname get == } if clear
/Compression param
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -sOutputFile=x.tif bad.ps
echo "== MinFeatureSize 2 makes a lone pixel 2 x 2"
run tiffg4 dot.tif "$CASES/dot.ps" -dMinFeatureSize=2
tiffcp -c none dot.tif none.tif
$PY "$CASES/tiffpix.py" probe none.tif 0 100,10 101,10 100,11 101,11 102,10 100,12 99,10 100,9
