# Prints a PCX file's header fields and checks that its run-length coded
# lines decode to the raw file it was made from (lines padded to even).
import sys

def le16(b, o):
    return b[o] | b[o + 1] << 8

def decode(data, pos, n):
    out = bytearray()
    while len(out) < n:
        c = data[pos]; pos += 1
        if c >= 0xC0:
            out += bytes([data[pos]]) * (c - 0xC0); pos += 1
        else:
            out.append(c)
    return bytes(out), pos

raw_name, pcx_name = sys.argv[1], sys.argv[2]
raw = open(raw_name, 'rb').read()
pcx = open(pcx_name, 'rb').read()
h = pcx[:128]
w, hgt = le16(h, 8) + 1, le16(h, 10) + 1
bpl = le16(h, 66)
print('%s: version %d bpp %d planes %d %dx%d res %d %d bpl %d palinfo %d palette %s' % (
    pcx_name, h[1], h[3], h[65], w, hgt, le16(h, 12), le16(h, 14), bpl, le16(h, 68),
    h[16:25].hex(' ')))
line = len(raw) // hgt
pos, ok = 128, True
for y in range(hgt):
    got, pos = decode(pcx, pos, bpl)
    want = raw[y * line:(y + 1) * line]
    if len(want) % 2:
        want += want[-1:]
    ok = ok and got == want
rest = pcx[pos:]
print('lines', 'match' if ok else 'DIFFER', 'trailer', len(rest), rest[:1].hex())
