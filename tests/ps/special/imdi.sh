# imdi: without link.icc the device does not open; with a 3-in, 4-out link
# (made from the built-in RGB and CMYK profiles) out.ppm comes with
# out.ppm.c.pgm ... out.ppm.k.pgm, each a full P5 plane of the converted
# colorant; a white page is one run a row. A link with 3 outputs is
# refused. A pipe as OutputFile names no plane files: rangecheck.
PY=/usr/bin/python3
MAKE_LINK=$(dirname "$QM")/make_link_icc
echo showpage >white.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=imdi -sOutputFile=out.ppm white.ps 2>&1
ls
"$MAKE_LINK" "$CASES/../../../Resource/iccprofiles" link.icc
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=imdi -sOutputFile=out.ppm white.ps 2>&1 || echo "qm exit $?"
ls
head -c 15 out.ppm | od -An -c | tr -s ' '
for c in c m y k; do
  $PY - out.ppm.$c.pgm <<'PYEOF'
import sys
d = open(sys.argv[1], 'rb').read()
head = b'P5\n612 792\n255\n'
assert d.startswith(head)
body = d[len(head):]
print(sys.argv[1], len(body), 'bytes,', 'values', sorted(set(body)))
PYEOF
done
cat >red.ps <<'PS'
1 0 0 setrgbcolor 0 0 306 792 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=imdi -sOutputFile=red.ppm red.ps 2>&1 | grep same
$PY - <<'PYEOF'
c = open('red.ppm.c.pgm', 'rb').read()[15:]
m = open('red.ppm.m.pgm', 'rb').read()[15:]
print('left: cyan', c[0] < 64, 'magenta', m[0] > 128, '; right: cyan', c[611], 'magenta', m[611])
PYEOF
rm -f link.icc
"$MAKE_LINK" "$CASES/../../../Resource/iccprofiles" link.icc rgb
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=imdi -sOutputFile=x.ppm white.ps 2>&1
"$MAKE_LINK" "$CASES/../../../Resource/iccprofiles" link.icc
cat >pipe.ps <<'PS'
{ showpage } stopped { $error /errorname get == } if
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=imdi '-sOutputFile=|cat >/dev/null' pipe.ps 2>&1
