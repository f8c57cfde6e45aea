# The reader's page handling. DoNumCopies: a page with NumCopies 3 is
# output three times. MaxViewerMemorySize at most 9999999: in the plain
# form each page's contents carry /.CleanResources /All and a second page
# that uses a resource of the first again renders; in the DSC form every
# page keeps its section. FitPages scales a 612 x 792 page onto a fixed
# 595 x 842 page by 595 / 612; RotatePages turns a page only when its
# orientation differs from the printable area's.
ppm() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 "$@" 2>&1; }
ps2() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r72 "$@" 2>&1; }
cat > copies.ps <<'PS'
/#copies 3 def 0 0 1 setrgbcolor 100 100 300 300 rectfill showpage
/#copies 1 def 1 0 0 setrgbcolor 50 50 100 100 rectfill showpage
PS
ps2 -dDoNumCopies -o copies-out.ps copies.ps
echo "NumCopies: $(grep -a '^/NumCopies' copies-out.ps | tr '\n' ' ')sections: $(grep -a -c '^%%Page: ' copies-out.ps)"
ppm -o copies-%d.ppm copies-out.ps
ppm -o one-%d.ppm copies.ps
echo "pages: $(ls copies-*.ppm | wc -l)"
for p in 1 2 3; do echo "copy $p: $(python3 "$CASES/../pdfout/pixcmp.py" same copies-$p.ppm one-1.ppm)"; done
echo "page 4: $(python3 "$CASES/../pdfout/pixcmp.py" same copies-4.ppm one-4.ppm)"
ps2 -dDoNumCopies -dProduceDSC=false -o plaincopies.ps copies.ps
ppm -o plaincopies-%d.ppm plaincopies.ps
echo "plain form pages: $(ls plaincopies-*.ppm | wc -l)"
# Two pages that stroke with the same line state and fill in the same
# Indexed space: both use the same resources.
cat > reuse.ps <<'PS'
/page { [/Indexed /DeviceRGB 1 <ff8000 2040ff>] setcolorspace 1 setcolor
        100 100 200 200 rectfill 0 setgray 6 setlinewidth 50 50 moveto 500 700 lineto stroke } def
page showpage 0 0 1 setrgbcolor 300 500 100 100 rectfill page showpage
PS
ppm -o reuse-direct-%d.ppm reuse.ps
ps2 -dProduceDSC=false -dMaxViewerMemorySize=9999999 -o reuse-plain.ps reuse.ps
python3 "$CASES/psdec.py" streams reuse-plain.ps | grep -c . | sed 's/^/plain form streams: /'
echo "contents with .CleanResources /All: $(grep -a -c '/\.CleanResources/All' reuse-plain.ps)"
ppm -o reuse-plain-%d.ppm reuse-plain.ps
for p in 1 2; do echo "plain page $p: $(python3 "$CASES/../pdfout/pixcmp.py" within reuse-plain-$p.ppm reuse-direct-$p.ppm)"; done
ps2 -dMaxViewerMemorySize=9999999 -o reuse-dsc.ps reuse.ps
echo "DSC form: sections $(grep -a -c '^%%Page: ' reuse-dsc.ps), .CleanResources $(grep -a -c 'CleanResources' reuse-dsc.ps)"
ppm -o reuse-dsc-%d.ppm reuse-dsc.ps
for p in 1 2; do echo "DSC page $p: $(python3 "$CASES/../pdfout/pixcmp.py" within reuse-dsc-$p.ppm reuse-direct-$p.ppm)"; done
# FitPages on a fixed A4 page: the bottom half of a letter page, black.
echo '0 0 612 396 rectfill showpage' > half.ps
ps2 -dProduceDSC=false -dFitPages -o fit.ps half.ps
ppm -dFIXEDMEDIA -g595x842 -o fit.ppm fit.ps
echo "fit: $(python3 "$CASES/psdec.py" dark fit.ppm) (396 rows scaled by 595/612: 385)"
# RotatePages: a portrait page on a portrait device is never turned; a
# landscape page on a fixed portrait page is turned by 90 degrees, its
# lower left corner going to the lower right.
ps2 -dProduceDSC=false -dRotatePages -o rot.ps "$CASES/two.ps"
ppm -o rot-%d.ppm rot.ps
ppm -o two-%d.ppm "$CASES/two.ps"
echo "RotatePages, portrait: $(python3 "$CASES/../pdfout/pixcmp.py" same rot-1.ppm two-1.ppm)"
ps2 -dProduceDSC=false -dRotatePages -o land.ps -c '<< /PageSize [792 612] >> setpagedevice 0 0 100 50 rectfill showpage'
ppm -dFIXEDMEDIA -g612x792 -o land.ppm land.ps
echo "RotatePages, landscape: $(python3 "$CASES/psdec.py" dark land.ppm)"
