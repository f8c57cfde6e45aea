"""Reads a PSD file as the psdrgb/psdcmyk cases need: header fields, the
image resources byte for byte, the planes' byte ranges, and what PIL makes
of the file.  Usage: psd_read.py FILE"""
import sys

d = open(sys.argv[1], 'rb').read()
be = lambda b: int.from_bytes(b, 'big')
print('signature', d[:4].decode(), 'version', be(d[4:6]), 'channels', be(d[12:14]),
      'rows', be(d[14:18]), 'columns', be(d[18:22]), 'depth', be(d[22:24]), 'mode', be(d[24:26]))
pos = 26
cm = be(d[pos:pos + 4]); pos += 4 + cm
rl = be(d[pos:pos + 4]); pos += 4
print('resources length', rl)
end = pos + rl
while pos < end:
    rid = be(d[pos + 4:pos + 6]); n = be(d[pos + 8:pos + 12])
    print('resource', rid, 'length', n, 'data', d[pos + 12:pos + 12 + n].hex(' ').upper())
    pos += 12 + n + (n % 2)
pos += 4 + be(d[pos:pos + 4])
print('compression', be(d[pos:pos + 2]))
pos += 2
ch, h, w = be(d[12:14]), be(d[14:18]), be(d[18:22])
for c in range(ch):
    plane = d[pos + c * w * h:pos + (c + 1) * w * h]
    print('plane', c, 'values', min(plane), '..', max(plane))
assert pos + ch * w * h == len(d), 'file length'
try:
    from PIL import Image
    im = Image.open(sys.argv[1])
    print('PIL', im.format, im.mode, im.size)
except Exception as e:
    print('PIL fails:', e)
