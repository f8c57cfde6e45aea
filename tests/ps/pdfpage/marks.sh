# With -dDOPDFMARKS the outline, the crop boxes and the link and text notes
# go to pdfmark, here one that prints its operands; FirstPage drops what
# points before the first page processed.
. "$CASES/lib.sh"
mk m.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /Dests << /there [4 0 R /XYZ null 700 2] >> >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>
obj 3
<< /Type /Page /Parent 2 0 R /CropBox [10 20 600 780] /Annots [6 0 R 7 0 R 8 0 R null] >>
obj 4
<< /Type /Page /Parent 2 0 R /Annots [16 0 R 17 0 R] >>
obj 5
<< /Type /Page /Parent 2 0 R /Rotate 90 >>
obj 6
<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Border [0 0] /Dest [3 0 R /Fit] >>
obj 7
<< /Type /Annot /Subtype /Link /Rect [60 10 90 30] /Border [0 0 2] /C [1 0 0] /A << /S /GoTo /D [4 0 R /FitV 72] >> >>
obj 8
<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (a note) /Open true >>
obj 9
<< /Type /Outlines /First 10 0 R /Last 14 0 R /Count 2 >>
obj 10
<< /Title (Parent) /First 11 0 R /Last 13 0 R /Count -3 /Next 14 0 R /Dest [3 0 R /XYZ 0 792 0] >>
obj 11
<< /Title (One) /Next 12 0 R /Dest [3 0 R /XYZ 72 720 1.5] >>
obj 12
<< /Title (Two) /Next 13 0 R /Dest /there >>
obj 13
<< /Title (Three) /Dest [5 0 R /FitH 100] >>
obj 14
<< /Title (Loop) /Next 10 0 R /First 15 0 R /Count 1 /A << /S /GoTo /D [4 0 R /FitR 10 20 300 400] >> >>
obj 15
<< /Title (Child) /Dest [4 0 R /FitB] >>
obj 16
<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /Named /N /NextPage >> >>
obj 17
<< /Type /Annot /Subtype /Link /Rect [5 6 7 8] /Dest [3 0 R /Fit] >>
DESC
PM='/pdfmark { counttomark array astore exch pop ==only (\n) print } def'
echo "== every page"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPDFMARKS -c "$PM" -f m.pdf
echo "== from page 2: page 1's items and links are dropped"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPDFMARKS -dFirstPage=2 -c "$PM" -f m.pdf
echo "== without DOPDFMARKS on a device that takes none: no marks"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -c "$PM" -f m.pdf
