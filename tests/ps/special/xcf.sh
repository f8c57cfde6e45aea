# xcf: a 612 x 792 page without spots has Tx 10, Ty 13, T 130, L 5, the
# layer at offset 46 and a last tile of 36 x 24, every offset leading where
# the layout says; a red box comes back as FF 00 00. DeviceCMYK with
# SeparationColorNames [/Gold /Cyan] keeps one separation (Gold): 5
# components, depth 40, the device reopened, and the layer shows
# 255 - min(255, ink + K) (a 50% black box is 7F 7F 7F or so, cyan 00 FF FF).
# A ProfileOut naming a missing file fails the put (-1) with its trace (a
# job may name one only without the restricted mode); nine components do not
# fit the colour index: rangecheck.
PY=/usr/bin/python3
F="$CASES/formats.py"
cat >red.ps <<'PS'
1 0 0 setrgbcolor 0 0 100 100 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=xcf -sOutputFile=red.xcf red.ps || echo "qm exit $?"
$PY "$F" xcf red.xcf 10,780 200,200
cat >gold.ps <<'PS'
<< /ProcessColorModel /DeviceCMYK /SeparationColorNames [/Gold /Cyan] >> setpagedevice
currentdevice getdeviceprops .dicttomark dup /MaxSeparations known pop
dup /ProcessColorModel get == /BitsPerPixel get ==
1 0 0 0 setcmykcolor 0 692 100 100 rectfill
0 0 0 0.5 setcmykcolor 200 692 100 100 rectfill
showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=xcf -sOutputFile=gold.xcf gold.ps 2>&1 || echo "qm exit $?"
$PY "$F" xcf gold.xcf 10,10 210,10 400,400
cat >errors.ps <<'PS'
{ currentdevice null true mark /ProfileOut (missing.icc) .putdeviceparams } stopped
{ (ProfileOut: ) print $error /errorname get == } if clear
{ currentdevice null true mark /ProcessColorModel /DeviceCMYK
  /SeparationColorNames [/S1 /S2 /S3 /S4 /S5] .putdeviceparams } stopped
{ (nine components: ) print $error /errorname get == } if clear
PS
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=xcf -sOutputFile=e.xcf errors.ps 2>&1
