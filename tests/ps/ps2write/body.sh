# The reader on a hand-made body with what the writer's images, patterns,
# fonts and shadings will bring: image XObjects (8-bit RGB and a 1-bit
# mask), a form, a tiling pattern, Separations whose tint transforms are
# exponential, sampled and PostScript calculator functions, an Indexed
# space, an ExtGState with line width, cap and dash, a Type 3 font, an
# axial shading through sh, an inline image and an even-odd fill. The same
# objects as a PDF file are the reference.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dProduceDSC=false -dCompressPages=false -o good.ps \
  -c 'showpage' 2>&1
awk '/^[0-9]+ 0 obj$/ { exit } { print }' good.ps > head.ps
python3 "$CASES/body.py" head.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o reader-%d.ppm reader.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o pdf-%d.ppm page.pdf 2>&1
echo "pages: $(ls reader-*.ppm | wc -l)"
echo "reader against the PDF: $(python3 "$CASES/../pdfout/pixcmp.py" within reader-1.ppm pdf-1.ppm)"
