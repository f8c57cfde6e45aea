# lj5gray at 72 dpi on a letter page, two pages to one file: the PJL names
# 600 dpi (the printers know no 72) while UnitsPerMeasure is 72; MediaSize
# letter; gray direct 8-bit pixels with no palette; one prelude, two pages
# and one trailer.
cat >p.ps <<'PS'
0.5 setgray 0 0 612 396 rectfill showpage
0 setgray 0 396 306 396 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5gray -r72 -sOutputFile=out.prn p.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - out.prn <<'PY'
import sys
import pclxl
data = open(sys.argv[1], 'rb').read()
for what, b in (('prelude', b'\x1b%-12345X@PJL'), ('RESOLUTION=600', b'RESOLUTION=600\n'),
                ('UnitsPerMeasure 72', bytes.fromhex('D1 48 00 48 00 F8 89')),
                ('MediaSize letter', bytes.fromhex('C0 00 F8 25')),
                ('gray colour space', bytes.fromhex('C0 01 F8 03 6A')),
                ('direct 8-bit image', bytes.fromhex('C0 00 F8 64 C0 02 F8 62 B0')),
                ('trailer', bytes.fromhex('49 42 1B 25 2D 31 32 33 34 35 58'))):
    print('%s: %d' % (what, data.count(b)))
print('ends with the trailer:', data.endswith(bytes.fromhex('49 42 1B 25 2D 31 32 33 34 35 58')))
job = pclxl.read(data)
print(job['pjl'])
names = {0x41: 'BeginSession', 0x48: 'OpenDataSource', 0x43: 'BeginPage', 0x44: 'EndPage',
         0x49: 'CloseDataSource', 0x42: 'EndSession'}
print(' '.join(names[op.code] for op in job['ops'] if op.code in names))
for i, page in enumerate(job['pages']):
    gray = pclxl.page_gray(page)
    w = page.width
    print('page %d: %dx%d, palette %s, rows %d, top left %d, bottom left %d, bottom right %d' % (
        i + 1, w, page.height, page.palette, len(page.rows), gray[0], gray[-w], gray[-1]))
PY
