# Images the PDF writer refuses are rendered by the library and come back
# as bitmaps, which the writer keeps as small images (rows of device colour
# for an ImageType 3 image below level 1.2), or as filled rectangles (a
# 12-bit Indexed image, whose cells are whole pixels). The page
# renders through pdftoppm and through qm as qm renders the job.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -dCompatibilityLevel=1.1 -o out.pdf "$CASES/bitmaps.ps" 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
pdfimages -list out.pdf | awk 'NR > 2 { print $3, $6, $8 }' | sort | uniq -c
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm "$CASES/bitmaps.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm out.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-1.ppm direct-1.ppm)"
echo "qm: $(python3 "$CASES/pixcmp.py" same back-1.ppm direct-1.ppm)"
