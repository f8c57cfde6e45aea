# The page set-up as the reader decodes it: the control sequences before
# vector mode and the printable area of each page. 600 dpi gives the area
# 4955 x 7013; a second page of the same size writes no paper command, a
# third of another size does; N-up only on the first page; 300 copies are
# written as 255 and not again; duplex with tumble; face-up output; OHP
# film selects its media type and the manual feed.
show() {
  PYTHONPATH="$CASES/../../tools" python3 - "$1" <<'PY'
import sys, lips
page = 1
line = []
for t in lips.read(open(sys.argv[1], 'rb').read()):
    if t[0] == 'CSI' or (t[0] == 'V' and t[1] == '(00'):
        line.append(lips.show(t))
    elif t[0] == 'FF':
        print('page %d: %s' % (page, ' | '.join(line)))
        page += 1
        line = []
PY
}
cat >pages.ps <<'PS'
<< /PageSize [595 842] >> setpagedevice
showpage showpage << /PageSize [612 792] >> setpagedevice showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -o a.prn pages.ps; echo "default: exit $?"
show a.prn
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r600 -dNup=2 -dNumCopies=300 -dDuplex -dTumble \
  -dOutputFaceUp -o b.prn pages.ps; echo "Nup, copies, duplex: exit $?"
show b.prn
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -sMediaType=OHP -dCasset=2 -o c.prn -c showpage
echo "OHP: exit $?"
show c.prn
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -dCasset=2 -o d.prn -c showpage
echo "Casset 2: exit $?"
show d.prn
