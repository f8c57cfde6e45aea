# Vector drawing on epl2050 and lp9000c at 72 dpi on a 612 x 792 page (the
# margins zeroed so that device and default coordinates agree and nothing
# is clipped at the page edge): a black
# rectangle fill, a filled triangle as one line command with two points,
# a thin stroke written at width 1, a red fill on the colour model.
cat >v.ps <<'PS'
<< /PageSize [612 792] /Margins [0 0] /.HWMargins [0 0 0 0] >> setpagedevice
0 setgray 10 572 100 200 rectfill
newpath 100 100 moveto 300 100 lineto 200 300 lineto closepath fill
0.3 setlinewidth newpath 10.99 10 moveto 50.5 50 lineto stroke
1 0 0 setrgbcolor 400 400 20 20 rectfill
showpage
PS
for dev in epl2050 lp9000c; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -o v.prn v.ps; echo "$dev exit $?"
  python3 - v.prn <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
body = d[d.rindex(b'\x1d0sarG') + 6:]
if b'204wfE' in body[:12]:
    body = body[body.index(b'204wfE') + 6:]
for cmd in body.split(b'\x1d'):
    if cmd:
        print(cmd.decode('latin-1').replace('\x0c', '<FF>').replace('\x1b', '<ESC>').replace('\n', '<NL>'))
PY
done
