# A 16 x 2 pixel lj5mono page at 300 dpi, byte by byte: the PJL prelude and
# session header, the page with its custom media size, gray palette and
# image, one method-2 ReadImage a row (the rows decoded, not compared as
# bytes), and the trailer.
cat >p.ps <<'PS'
72 300 div dup scale 0 setgray 0.1 1.1 7.8 0.8 rectfill showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5mono -r300 -g16x2 -o out.prn p.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - out.prn <<'PY'
import sys
from pclxl import decode_mode2
data = open(sys.argv[1], 'rb').read()
pos = 0

def expect(what, b):
    global pos
    if data[pos:pos + len(b)] != b:
        print('%s: expected %s at %d, got %s' % (what, b.hex(' '), pos, data[pos:pos + len(b)].hex(' ')))
        sys.exit(0)
    pos += len(b)

def h(text):
    return bytes.fromhex(text)

expect('prelude', b'\x1b%-12345X@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET RESOLUTION=300\n'
       b'@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;1;1;Comment Quillmarker 9.02')
expect('session', h('00 0A D1 2C 01 2C 01 F8 89 C0 00 F8 86 C0 03 F8 8F 41 C0 00 F8 88 C0 01 F8 82 48'))
expect('orientation', h('C0 00 F8 28'))
expect('custom media', h('D5 0E 74 5A 3D 0E 74 DA 3B F8 2F C0 00 F8 30'))
expect('source and simplex', h('C0 01 F8 26 C0 00 F8 34'))
expect('page start', h('43 D1 00 00 00 00 F8 4C 6B'))
expect('colour space', h('C0 01 F8 03 C0 02 F8 02 C8 C0 02 FF 00 F8 06 6A'))
expect('image', h('C1 10 00 F8 6C C1 02 00 F8 6B D1 10 00 02 00 F8 67 C0 01 F8 64 C0 00 F8 62 B0'))
for y, row in ((0, h('FF 00 00 00')), (1, h('00 00 00 00'))):
    expect('row %d' % y, h('C1 %02X 00' % y) + h('F8 6D C1 01 00 F8 63 C0 01 F8 65 B1 FB'))
    n = data[pos]
    got = decode_mode2(data[pos + 1:pos + 1 + n], 4)
    print('row %d decodes to %s' % (y, got.hex(' ')))
    if got != row:
        print('  expected %s' % row.hex(' '))
    pos += 1 + n
expect('end of page', h('B2 44'))
expect('trailer', h('49 42 1B 25 2D 31 32 33 34 35 58'))
print('bytes after the trailer: %d' % (len(data) - pos))
PY
