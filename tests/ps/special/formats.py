"""Small readers of the specialty image formats, for the cases of this area.

formats.py plan9 FILE      header, blocks and rows of a Plan 9 compressed image
formats.py mag FILE        comment, header fields and flag/pixel sections of a MAG image
formats.py mgr FILE        header, rows and colour map of an MGR bitmap
formats.py miff FILE       header and run-length packets of a MIFF image
"""
import sys


def plan9(path, args):
    data = open(path, 'rb').read()
    assert data.startswith(b'compressed\n'), 'no "compressed" line'
    pos = 11
    fields = [int(data[pos + 12 * i:pos + 12 * i + 12]) for i in range(5)]
    pos += 60
    ldepth, x0, y0, x1, y1 = fields
    print('header', *fields)
    width = x1 - x0
    bpl = (width + (8 >> ldepth) - 1) // (8 >> ldepth)
    rows = []
    blocks = 0
    y = 0
    codes = {'literal': 0, 'copy': 0}
    copies = []
    while y < y1 - y0:
        ymax = int(data[pos:pos + 12]); n = int(data[pos + 12:pos + 24]); pos += 24
        block = data[pos:pos + n]; pos += n
        blocks += 1
        out = bytearray()   # each block decodes by itself
        i = 0
        while i < len(block):
            b = block[i]
            if b & 0x80:
                cnt = (b & 0x7f) + 1
                out += block[i + 1:i + 1 + cnt]
                i += 1 + cnt
                codes['literal'] += 1
            else:
                cnt = (b >> 2) + 3
                d = (((b & 3) << 8) | block[i + 1]) + 1
                assert d <= len(out), 'copy from before the block'
                for _ in range(cnt):
                    out.append(out[-d])
                i += 2
                codes['copy'] += 1
                copies.append((cnt, d))
        assert len(out) == (ymax - y) * bpl, 'block %d holds %d bytes' % (blocks, len(out))
        for k in range(ymax - y):
            rows.append(bytes(out[k * bpl:(k + 1) * bpl]))
        y = ymax
    assert pos == len(data), 'bytes after the last block'
    print('blocks', blocks, 'rows', len(rows), 'bytes per row', bpl)
    print('copy distances', sorted(set(d for _, d in copies)))
    if args:
        for spec in args:   # row:x0-x1 prints those bytes
            r, span = spec.split(':')
            a, b = (int(v) for v in span.split('-'))
            print('row', r, rows[int(r)][a:b].hex(' '))
    distinct = sorted(set(rows))
    print('distinct rows', len(distinct))


def le(b, n):
    return int.from_bytes(b[:n], 'little')


def mag(path, args):
    data = open(path, 'rb').read()
    end = data.index(b'\x1a')
    print('comment', repr(data[:end + 1].decode('latin-1')))
    h = data[end + 1:end + 33]
    base = end + 1
    mode = h[3]
    x1, y1 = le(h[8:], 2), le(h[10:], 2)
    fa, fb, fbs, px, pxs = (le(h[12 + 4 * i:], 4) for i in range(5))
    print('mode %02x' % mode, 'x end', x1, 'y end', y1)
    print('flag A', fa, 'flag B', fb, 'size', fbs, 'pixels', px, 'size', pxs)
    colours = 16 if mode == 0 else 256
    width, height = x1 + 1, y1 + 1
    F = width // 8 if colours == 16 else width // 4
    assert fa == 32 + 3 * colours and fb == fa + (height * F + 7) // 8 and px == fb + fbs
    assert base + px + pxs == len(data), 'file length'
    pal = data[base + 32:base + 32 + 3 * colours]
    print('palette 0 (G R B)', pal[:3].hex(' '), 'last', pal[-3:].hex(' '))
    flag_b = data[base + fb:base + fb + fbs]
    print('flag B head', flag_b[:6].hex(' '), 'tail', flag_b[-3:].hex(' '))
    print('pixels', data[base + px:base + px + min(pxs, 8)].hex(' '))
    # Decode the picture: flags back to unit codes, then the units.
    fa_bits = data[base + fa:base + fb]
    bit = 0
    fbi = 0
    pxi = base + px
    prev = bytearray(F)
    row_bytes = width // 2 if colours == 16 else width
    rows = []
    dxs = [0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0]
    dys = [0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16]
    for y in range(height):
        flags = bytearray(F)
        for i in range(F):
            on = (fa_bits[bit >> 3] >> (7 - (bit & 7))) & 1
            bit += 1
            x = 0
            if on:
                x = flag_b[fbi]; fbi += 1
            flags[i] = prev[i] ^ x
        prev = flags
        row = bytearray(row_bytes)
        for u in range(row_bytes // 2):
            code = (flags[u // 2] >> 4) if u % 2 == 0 else flags[u // 2] & 15
            if code == 0:
                row[2 * u:2 * u + 2] = data[pxi:pxi + 2]; pxi += 2
            else:
                src = rows[y - dys[code]] if dys[code] else row
                xx = 2 * u - 2 * dxs[code]
                row[2 * u:2 * u + 2] = src[xx:xx + 2]
        rows.append(bytes(row))
    print('rows', len(rows), 'distinct', len(set(rows)))
    for spec in args:
        r, span = spec.split(':')
        a, b = (int(v) for v in span.split('-'))
        print('row', r, rows[int(r)][a:b].hex(' '))


def mgr(path, args):
    data = open(path, 'rb').read()
    print('header', data[:8].hex(' '))
    w = ((data[2] - 32) << 6) | (data[3] - 32)
    h = ((data[4] - 32) << 6) | (data[5] - 32)
    depth = data[6] - 32
    if depth == 1:
        rb = (w + 7) // 8
    elif depth == 2:
        rb = (w + 3) // 4
    elif depth == 4:
        rb = (w + 1) // 2
    else:
        rb = w
    rows = data[8:8 + rb * h]
    cmap = data[8 + rb * h:]
    print('width', w, 'height', h, 'depth', depth, 'row bytes', rb)
    print('map entries', len(cmap) // 8, 'rest', len(cmap) % 8)
    for spec in args:
        if spec.startswith('map'):
            i = int(spec[3:])
            e = cmap[8 * i:8 * i + 8]
            print('map', i, [int.from_bytes(e[k:k + 2], 'big') for k in range(0, 8, 2)])
        else:
            r, span = spec.split(':')
            a, b = (int(v) for v in span.split('-'))
            print('row', r, rows[int(r) * rb + a:int(r) * rb + b].hex(' '))


def miff(path, args):
    data = open(path, 'rb').read()
    end = data.index(b':\n') + 2
    print(data[:end].decode().replace('\n', '|'))
    head = dict(l.split('=') for l in data[:end].decode().split('\n') if '=' in l)
    w, h = int(head['columns']), int(head['rows'])
    pos = end
    for y in range(h):
        n = 0
        packets = []
        while n < w:
            p = data[pos:pos + 4]; pos += 4
            packets.append(p.hex(' '))
            n += p[3] + 1
        assert n == w, 'row %d covers %d pixels' % (y, n)
        if y < 1 or str(y) in args:
            print('row', y, len(packets), 'packets:', ' | '.join(packets[:4]),
                  '...' if len(packets) > 4 else '')
    assert pos == len(data), 'bytes after the last row'
    print('rows', h)


def xcf(path, args):
    d = open(path, 'rb').read()
    u = lambda o: int.from_bytes(d[o:o + 4], 'big')
    assert d[:14] == b'gimp xcf file\0'
    W, H = u(14), u(18)
    print('size', W, H, 'base type', u(22), 'properties', u(26), u(30))
    pos = 34
    layers = []
    while u(pos):
        layers.append(u(pos)); pos += 4
    pos += 4
    channels = []
    while u(pos):
        channels.append(u(pos)); pos += 4
    print('layer offsets', layers, 'channels', len(channels))

    def hierarchy(h, bpp_want):
        assert (u(h), u(h + 4), u(h + 8)) == (W, H, bpp_want)
        levels = []
        p = h + 12
        while u(p):
            levels.append(u(p)); p += 4
        lv = levels[0]
        assert (u(lv), u(lv + 4)) == (W, H)
        tiles = []
        p = lv + 8
        while u(p):
            tiles.append(u(p)); p += 4
        for k, dl in enumerate(levels[1:], 1):
            assert (u(dl), u(dl + 4), u(dl + 8)) == (W >> k, H >> k, 0), 'dummy level %d' % k
        return len(levels), tiles

    lo = layers[0]
    n = u(lo + 12)
    print('layer', d[lo + 16:lo + 16 + n - 1].decode(), 'type', u(lo + 8))
    L, tiles = hierarchy(u(lo + 16 + n + 8), 3)
    Tx, Ty = (W + 63) // 64, (H + 63) // 64
    print('Tx', Tx, 'Ty', Ty, 'T', len(tiles), 'L', L)
    tw, th = W - 64 * (Tx - 1), H - 64 * (Ty - 1)
    print('last tile', tw, 'x', th, 'at', tiles[-1])
    E = len(channels)
    def pixel(x, y):
        t = (y // 64) * Tx + x // 64
        w = min(64, W - 64 * (x // 64)); h = min(64, H - 64 * (y // 64))
        i = (y % 64) * w + x % 64
        return tiles[t], w * h, i
    for spec in args:
        x, y = (int(v) for v in spec.split(','))
        o, n_, i = pixel(x, y)
        print('pixel', x, y, 'rgb', d[o + 3 * i:o + 3 * i + 3].hex(' '),
              'planes', [d[o + 3 * n_ + e * n_ + i] for e in range(E)])
    for e, co in enumerate(channels):
        n = u(co + 8)
        name = d[co + 12:co + 12 + n - 1].decode()
        _, ctiles = hierarchy(u(co + 12 + n + 8), 1)
        assert all(ct == t + (3 + e) * (min(64, W - 64 * (k % Tx)) * min(64, H - 64 * (k // Tx)))
                   for k, (ct, t) in enumerate(zip(ctiles, tiles))), 'channel tiles'
        print('channel', e, name, 'tiles point into the layer blocks')
    end = channels[-1] if channels else None
    print('file bytes', len(d))


{'plan9': plan9, 'mag': mag, 'mgr': mgr, 'miff': miff, 'xcf': xcf}[sys.argv[1]](sys.argv[2], sys.argv[3:])
