# PSD: psdcmyk without spots has 4 channels, mode 4, resources of 52 bytes
# (empty 1006 and 1007, the resolution 00 48 00 00 at 72 dpi) and PIL opens
# it as CMYK 612 x 792; with the spot Gold and no equivalent: 5 channels,
# resources 72, 1006 04 "Gold" 00, 1007 0002 FFFF FFFF FFFF 0000 0000 02 00;
# SeparationOrder [/Black] leaves cyan, magenta
# and yellow white (FF); psdrgb writes a white page as FF planes, mode 3; a
# spot name of 300 bytes is cut to 255 in its count byte and its name.
PY=/usr/bin/python3
R="$CASES/psd_read.py"
run() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$1 -sOutputFile=$2 $3 || echo "qm exit $?"; }
echo showpage >white.ps
run psdcmyk plain.psd white.ps; $PY "$R" plain.psd
cat >gold.ps <<'PS'
<< /SeparationColorNames [/Gold] >> setpagedevice showpage
PS
run psdcmyk gold.psd gold.ps; $PY "$R" gold.psd
cat >order.ps <<'PS'
<< /SeparationOrder [/Black] >> setpagedevice
0.5 0.5 0.5 0.5 setcmykcolor 0 0 100 100 rectfill showpage
PS
run psdcmyk order.psd order.ps; $PY "$R" order.psd | grep plane
run psdrgb rgb.psd white.ps; $PY "$R" rgb.psd | grep -E 'signature|plane|PIL'
$PY -c "print('<< /SeparationColorNames [/' + 'S' * 300 + '] >> setpagedevice showpage')" >long.ps
run psdcmyk long.psd long.ps; $PY "$R" long.psd | grep -E 'resources|1006' | cut -c1-60
