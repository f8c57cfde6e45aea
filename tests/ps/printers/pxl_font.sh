# A Type 3 glyph on pxlmono at 72 dpi, shown twice on page 1 and once on
# page 2: one font header, one downloaded character (code 2), SetFont once
# on each page and three one-character Text operators.
cat >f.ps <<'PS'
/T3 << /FontType 3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100]
  /Encoding 256 array dup 65 /a put /CharStrings << /a {} >>
  /BuildGlyph { pop pop 100 0 0 0 100 100 setcachedevice 10 10 80 80 rectfill } >> definefont pop
/T3 findfont 20 scalefont setfont
100 100 moveto (A) show 200 100 moveto (A) show showpage
100 300 moveto (A) show showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g612x792 -o out.prn f.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - out.prn <<'PY'
import sys
import pclxl
data = open(sys.argv[1], 'rb').read()
h = bytes.fromhex
header = h('C8 C0 01 40 F8 A8 C0 00 F8 A9 4F C1 18 00 F8 A7 50 FB 18'
           '00 00 00 00 FE 00 02 00 42 52 00 00 00 04 00 48 00 48 FF FF 00 00 00 00 51')
setfont = h('C8 C0 01 40 F8 A8 C0 01 F8 A6 C1 00 00 F8 AA 6F')
text = h('C8 C0 01 02 F8 AB A8')
print('font headers: %d' % data.count(header))
print('characters: %d, code 2: %d' % (data.count(h('F8 A8 52')), data.count(h('F8 A8 52 C0 02 F8 A2'))))
print('SetFont: %d, Text code 2: %d' % (data.count(setfont), data.count(text)))
job = pclxl.read(data, same_size=False)
for n, page in enumerate(job['pages'], 1):
    print('page %d:' % n, ' '.join('%02X' % op.code for op in page.ops if op.code in (0x4f, 0x52, 0x6b, 0x6f, 0xa8, 0xb0)))
char = [op for op in job['ops'] if op.code == 0x53][0]
w, hgt = char.data[6] << 8 | char.data[7], char.data[8] << 8 | char.data[9]
print('CharDataSize %d, %dx%d, rows of %d bytes' % (char.attrs[0xa3], w, hgt, (w + 7) // 8))
PY
