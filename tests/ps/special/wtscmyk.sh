# wtscmyk: with OutputFile pagec.pbm and screens on the library path (made
# by make_wts.py) the page writes pagec.pbm, pagem.pbm, pagey.pbm and
# pagek.pbm, each "P4\n612 792\n" then 792 rows of 77 bytes. A full cyan box
# is solid in the cyan plane only, a 50% black box sets about half its black bits,
# white sets none. page%dc.pbm gives each page its own four files. Without
# the screens on the path (even with them in the current directory) the page
# is undefinedfilename; an OutputFile without the c.pbm ending is rangecheck.
PY=/usr/bin/python3
$PY "$CASES/make_wts.py" screens
cat >job.ps <<'PS'
1 0 0 0 setcmykcolor 0 692 100 100 rectfill
0 0 0 0.5 setcmykcolor 200 692 104 100 rectfill
{ showpage } stopped { $error /errorname get == } if
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=wtscmyk -Iscreens -sOutputFile=pagec.pbm job.ps || echo "qm exit $?"
ls
for p in c m y k; do
  $PY - page$p.pbm <<'PYEOF'
import sys
d = open(sys.argv[1], 'rb').read()
head = b'P4\n612 792\n'
assert d.startswith(head), d[:12]
rows = [d[len(head) + 77 * y:len(head) + 77 * (y + 1)] for y in range(792)]
assert len(d) == len(head) + 77 * 792
def bits(y0, y1, x0, x1):
    n = 0
    for y in range(y0, y1):
        for x in range(x0, x1):
            n += (rows[y][x >> 3] >> (7 - (x & 7))) & 1
    return n
print(sys.argv[1], 'cyan box', bits(0, 100, 0, 96), 'of 9600;',
      'black box', bits(0, 96, 200, 296), 'of 9216;', 'white', bits(200, 792, 0, 612))
PYEOF
done
rm -f page*.pbm
cat >two.ps <<'PS'
showpage showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=wtscmyk -Iscreens -sOutputFile=page%dc.pbm two.ps || echo "qm exit $?"
ls page*
rm -f page*
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=wtscmyk -sOutputFile=pagec.pbm job.ps 2>&1
cp screens/wts_plane_* .
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=wtscmyk -sOutputFile=pagec.pbm job.ps 2>&1
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=wtscmyk -Iscreens -sOutputFile=page.pbm job.ps
