# An uncoloured pattern fills twice without its colour set again: a
# triangle, then a rectfill, in an RGB, a gray and a CMYK base. The written
# file draws back through qm as the job does, without messages (the second
# fill was lost: the colour a Pattern space starts with had the wrong
# number of components, and the second fill found too few operands).
cat >job.ps <<'PS'
/cell << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20
  /PaintProc { pop 0 0 10 10 rectfill } >> matrix makepattern def
[/Pattern /DeviceRGB] setcolorspace 1 0 0 cell setcolor
50 50 moveto 250 50 lineto 250 150 lineto fill 300 50 200 100 rectfill
[/Pattern /DeviceGray] setcolorspace 0.3 cell setcolor
50 250 moveto 250 250 lineto 250 350 lineto fill 300 250 200 100 rectfill
[/Pattern /DeviceCMYK] setcolorspace 0 0 1 0 cell setcolor
50 450 moveto 250 450 lineto 250 550 lineto fill 300 450 200 100 rectfill
showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o out.pdf job.ps 2>&1
qpdf --check out.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm job.ps 2>&1
echo "qm drawing the file back says: [$("$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o back.ppm out.pdf 2>&1)]"
echo "qm drawn back: $(python3 "$CASES/pixcmp.py" same back.ppm direct.ppm)"
