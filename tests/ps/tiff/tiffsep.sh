# tiffsep: a gray file per separation (0 is full colorant) named after the
# output file, a CMYK composite in the output file and a %%SeparationName
# line per spot; a page-number format gives each page its own files, a
# SeparationOrder only the separations it names; names come only from a
# plain output file.
. "$CASES/readback.sh"
spots='<< /SeparationColorNames [/Silver /Gold] /PageSpotColors 2 >> setpagedevice'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -sOutputFile=out.tif -c "$spots" -f "$CASES/sep_page.ps"
ls
tags out.tif Photometric SamplesPerPixel Compression
tags out.Cyan.tif Photometric BitsPerSample Compression
$PY "$CASES/seppix.py" probe out.tif 10,780 100,780 180,780 300,300
$PY "$CASES/seppix.py" probe out.Black.tif 10,780 100,780 180,780
$PY "$CASES/seppix.py" probe out.Cyan.tif 10,780 100,780
$PY "$CASES/seppix.py" probe out.s0.tif 10,780
echo "== pages"
mkdir pages && cd pages
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -sOutputFile=out%d.tif "$CASES/sep_page.ps" "$CASES/sep_page.ps"
ls
cd .. && mkdir order && cd order
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -sOutputFile=out.tif -c "<< /SeparationOrder [/Black] >> setpagedevice" -f "$CASES/sep_page.ps"
ls
$PY "$CASES/seppix.py" probe out.Black.tif 10,780 100,780
$PY "$CASES/seppix.py" probe out.tif 10,780 100,780
cd ..
echo "== files"
for dev in tiffsep tiffsep1; do
  for out in '%pipe%cat' - '|cat'; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev "-sOutputFile=$out" -c "
      { showpage } stopped { (page: ) print \$error /errorname get == } { (page: done) = } ifelse"
  done
done
echo "== parameters"
for dev in tiffsep tiffsep1; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -sOutputFile=/dev/null "$CASES/sep_params.ps"
done
