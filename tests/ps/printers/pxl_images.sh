# Images on the PCL XL devices at 72 dpi, read back through their palettes:
# 8-bit gray (a 256-entry gray palette, indexed 8-bit samples), RGB on
# pxlmono (converted to gray), 8-bit Indexed on pxlcolor (a 768-byte RGB
# palette), quarter turns under SetPageRotation (undone also when the image
# is abandoned), mirrored and empty images (drawn by the default
# procedures), strips of at most 500000 bytes and the three ways of writing
# the rows.
cat >gray.ps <<'PS'
10 10 translate 16 2 scale
16 2 8 [16 0 0 -2 0 2] {<000102030405060708090a0b0c0d0e0f f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff>} image
showpage
PS
cat >rgb.ps <<'PS'
10 10 translate 3 1 scale
3 1 8 [3 0 0 -1 0 1] {<ff000000ff000000ff>} false 3 colorimage
showpage
PS
cat >indexed.ps <<'PS'
[/Indexed /DeviceRGB 2 <ff000000ff000000ff>] setcolorspace
10 10 translate 3 1 scale
<< /ImageType 1 /Width 3 /Height 1 /BitsPerComponent 8 /Decode [0 255]
   /ImageMatrix [3 0 0 -1 0 1] /DataSource <000102> >> image
showpage
PS
cat >turns.ps <<'PS'
/img { 4 4 8 [4 0 0 -4 0 4] {<000102030405060708090a0b0c0d0e0f>} image } def
gsave 50 50 translate 90 rotate 20 20 scale img grestore
gsave 50 50 translate -90 rotate 20 20 scale img grestore
gsave 50 50 translate 180 rotate 20 20 scale img grestore
/n 0 def
{ gsave 50 50 translate 90 rotate 20 20 scale
  4 4 8 [4 0 0 -4 0 4] { /n n 1 add def n 2 ge { nosuchproc } if <00010203> } image } stopped pop
grestore
gsave 10 10 translate -8 8 scale 4 1 8 [4 0 0 -1 0 1] {<00408040>} image grestore
gsave 10 10 translate 8 8 scale 0 1 8 [1 0 0 -1 0 1] {<00>} image grestore
showpage
PS
cat >strips.ps <<'PS'
/row 1000 string def
0 1 999 { row exch dup 256 mod put } for
0 0 translate 1000 2000 scale 1000 2000 8 [1000 0 0 -2000 0 2000] { row } image
showpage
PS
cat >modes.ps <<'PS'
gsave 10 10 translate 16 2 scale
16 2 8 [16 0 0 -2 0 2] {<000102030405060708090a0b0c0d0e0f 000102030405060708090a0b0c0dffff>} image grestore
gsave 10 40 translate 16 1 scale 16 1 8 [16 0 0 -1 0 1] {<40404040404040404040404040404040>} image grestore
gsave 10 60 translate 4 1 scale 4 1 8 [4 0 0 -1 0 1] {<10203040>} image grestore
showpage
PS
Q() { dev=$1; shift; "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 "$@" 2>&1 || echo "qm failed"; }
Q pxlmono -g100x100 -o gray.prn gray.ps
Q pxlmono -g100x100 -o rgb.prn rgb.ps
Q pxlcolor -g100x100 -o indexed.prn indexed.ps
Q pxlmono -g100x100 -o turns.prn turns.ps
Q pxlmono -g1000x2000 -o strips.prn strips.ps
Q pxlmono -g100x100 -dCompressMode=3 -o modes3.prn modes.ps
Q pxlmono -g100x100 -o modes0.prn modes.ps
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
import pclxl

def job(name):
    data = open(name + '.prn', 'rb').read()
    return data, pclxl.read(data, same_size=False)

def images(j):
    return [im for p in j['pages'] for im in p.images]

data, j = job('gray')
im = images(j)[0]
print('gray: palette %s bytes, identity %s, 256-byte array %s, depth %d mapping %d, dest %s at %s' % (
    len(im.palette), im.palette == list(range(256)), bytes.fromhex('C8 C1 00 01') in data,
    im.depth, im.mapping, im.dest, im.cursor))
print('  rows:', [im.rows[y].hex() for y in sorted(im.rows)])
data, j = job('rgb')
im = images(j)[0]
print('rgb on pxlmono: space %s, depth %d mapping %d, samples %s' % (
    im.space, im.depth, im.mapping, list(im.rows[0])))
data, j = job('indexed')
im = images(j)[0]
print('indexed on pxlcolor: space %s, palette %d bytes starting %s, mapping %d, samples %s' % (
    im.space, len(im.palette), im.palette[:9], im.mapping, list(im.rows[0])))
data, j = job('turns')
seq = []
for op in j['ops']:
    if op.code == 0x76:
        seq.append('rotate %d' % op.attrs[0x29])
    elif op.code == 0xb0:
        seq.append('image %dx%d' % (op.attrs[0x6c], op.attrs[0x6b]))
print('turns:', ', '.join(seq))
print('  default drawing after them:', ' '.join('%02X' % op.code for op in j['ops'][
    max(i for i, op in enumerate(j['ops']) if op.code in (0x76, 0xb2)) + 1:] if op.code in (0xa0, 0x86, 0xb0)))
data, j = job('strips')
print('strips:', [(im.height, im.cursor, im.dest) for im in images(j)])
for name in ('modes3', 'modes0'):
    data, j = job(name)
    print('%s: %s' % (name, [(im.width, im.height, im.modes,
                              [im.rows[y].hex() for y in sorted(im.rows)]) for im in images(j)]))
PY
