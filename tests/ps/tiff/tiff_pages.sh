# Multi-page files: two pages in one file are two directories numbered 0
# and 1; a page-number format gives one file a page. tiff48nc holds the
# same samples whichever byte order it writes.
. "$CASES/readback.sh"
run tiffgray both.tif "$CASES/two_pages.ps"
tags both.tif ImageWidth PageNumber SubFileType
$PY "$CASES/tiffpix.py" probe both.tif 0 120,667
$PY "$CASES/tiffpix.py" probe both.tif 1 120,667
run tiffgray 'page%d.tif' "$CASES/two_pages.ps"
ls
tags page2.tif PageNumber
echo "== byte order"
run tiff48nc le.tif "$CASES/page.ps"
run tiff48nc be.tif "$CASES/page.ps" -dBigEndian=true
tags be.tif BitsPerSample
$PY "$CASES/tiffpix.py" same le.tif be.tif
$PY "$CASES/tiffpix.py" probe be.tif 0 10,442
