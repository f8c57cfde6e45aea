# tiffsep1: 1-bit separations thresholded with the job's halftone, named
# with the separation's name (/, \ and : made _); the output file itself
# receives nothing and is removed, but only the files this run made.
. "$CASES/readback.sh"
echo keep > out0.tif
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep1 -sOutputFile=out%d.tif -c "
  << /SeparationColorNames [(A/B:C)] /PageSpotColors 1 >> setpagedevice" \
  -f "$CASES/sep_page.ps" "$CASES/sep_page.ps"
ls
cat out0.tif
tags 'out1(Black).tif' Photometric BitsPerSample Compression
$PY "$CASES/seppix.py" probe 'out1(Black).tif' 10,780 100,780
$PY "$CASES/seppix.py" dark 'out1(Black).tif' 144,720,216,792
$PY "$CASES/seppix.py" dark 'out2(Cyan).tif' 72,720,144,792
mkdir one && cd one
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep1 -sOutputFile=one.tif "$CASES/sep_page.ps"
ls
