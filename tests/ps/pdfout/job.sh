# A three-page job written as PDF: a valid file of three pages at version
# 1.4 by our producer, whose RGB pages pdftoppm renders as qm renders the
# job directly, and which qm itself renders back as the direct rendering.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o out.pdf "$CASES/job3.ps" 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
pdfinfo out.pdf | grep -E '^(Pages|PDF version|Producer):'
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct-%d.ppm "$CASES/job3.ps" 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back-%d.ppm out.pdf 2>&1
pdftoppm -r 72 -aa no -aaVector no out.pdf poppler
for page in 1 3; do  # the RGB pages
  echo "page $page pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler-$page.ppm direct-$page.ppm)"
done
for page in 1 2 3; do
  echo "page $page qm: $(python3 "$CASES/pixcmp.py" same back-$page.ppm direct-$page.ppm)"
done
# Compressed contents decode; the binary comment follows the header.
head -c 9 out.pdf; head -2 out.pdf | tail -1 | od -An -tx1 | head -1
