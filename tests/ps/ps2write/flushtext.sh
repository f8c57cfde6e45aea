# Text on two pages with the resources written and dropped at each page end
# (MaxViewerMemorySize at most 9999999): the second page's glyphs go into a
# font of their own, on duzudide and in ps2write's plain form, and both read
# back as the job renders.
cat > text2.ps <<'PS'
/Helvetica findfont 36 scalefont setfont 100 400 moveto (Abc) show showpage
/Helvetica findfont 36 scalefont setfont 100 300 moveto (Abd) show showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -sOutputFile=direct-%d.ppm text2.ps
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -dMaxViewerMemorySize=9999999 -sOutputFile=t.pdf text2.ps 2>&1
echo "duzudide exit $?; qpdf: $(qpdf --check t.pdf 2>&1 | grep -c 'No syntax or stream encoding errors')"
pdftoppm -r 72 t.pdf pdf
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r72 -dProduceDSC=false -dMaxViewerMemorySize=9999999 \
  -sOutputFile=t.ps text2.ps 2>&1
echo "ps2write exit $?"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -sOutputFile=back-%d.ppm t.ps 2>&1
for p in 1 2; do
  echo "page $p: pdf $(python3 "$CASES/../pdfout/pixcmp.py" within pdf-$p.ppm direct-$p.ppm)," \
       "ps2write $(python3 "$CASES/../pdfout/pixcmp.py" within back-$p.ppm direct-$p.ppm)"
done
