# A four-segment stroke on a 72 dpi pxlmono letter page, byte by byte after
# the prelude: the page header, the whole-page clip, pen width, gray colour
# space and pen, one relative line path of signed byte deltas, the null
# brush, PaintPath, the page end and the trailer.
cat >s.ps <<'PS'
100 100 moveto 110 100 lineto 110 110 lineto 100 110 lineto stroke showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g612x792 -o out.prn s.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - out.prn <<'PY'
import sys
import pclxl
data = open(sys.argv[1], 'rb').read()
pjl, header, pos = pclxl.split_prelude(data)
print(header.decode('ascii').rstrip('\x00\n'))

def expect(what, text):
    global pos
    b = bytes.fromhex(text)
    got = data[pos:pos + len(b)]
    print('%s: %s' % (what, 'ok' if got == b else 'expected %s, got %s' % (b.hex(' '), got.hex(' '))))
    pos += len(b)

expect('session', 'D1 48 00 48 00 F8 89 C0 00 F8 86 C0 03 F8 8F 41 C0 00 F8 88 C0 01 F8 82 48')
expect('page header', 'C0 00 F8 28 C0 00 F8 25 C0 01 F8 26 C0 00 F8 34 43')
expect('page clip', '85 D3 00 00 00 00 F8 4C 6B C0 03 F8 4D C0 03 F8 50 9B FB 0C'
       ' 64 02 00 00 64 02 18 03 00 00 18 03 C0 00 F8 53 62')
expect('pen width', 'C1 01 00 F8 4B 7A')
expect('colour space', 'C0 01 F8 03 6A')
expect('pen', 'C0 00 F8 09 79')
expect('new path', '85')
expect('cursor', 'D3 64 00 B4 02 F8 4C 6B')
expect('line path', 'C0 03 F8 4D C0 01 F8 50 9D FB 06 0A 00 00 F6 F6 00')
expect('null brush', 'C0 00 F8 04 63')
expect('paint', '86')
expect('page end', 'C1 01 00 F8 31 44')
expect('trailer', '49 42 1B 25 2D 31 32 33 34 35 58')
print('bytes left: %d' % (len(data) - pos))
PY
