"""Reads uncompressed TIFF files (run them through tiffcp -c none first) for
this area's scripts: samples of pixels, whole rows, per-directory.

  tiffpix.py probe FILE DIR x,y ...   the samples of pixel (x, y) of directory DIR
  tiffpix.py same FILE1 FILE2         whether the two hold the same samples
  tiffpix.py pbm TIFF PBM             whether a 1-bit TIFF (0 = white) holds the
                                      raw PBM's pixels, cut to the TIFF's width
  tiffpix.py black FILE               fraction of black (0 = white unless
                                      Photometric is 1) pixels of a 1-bit image
"""
import struct
import sys


def directories(path):
    data = open(path, 'rb').read()
    order = '<' if data[:2] == b'II' else '>'
    (off,) = struct.unpack(order + 'I', data[4:8])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    dirs = []
    while off:
        (n,) = struct.unpack(order + 'H', data[off:off + 2])
        tags = {}
        for i in range(n):
            e = data[off + 2 + 12 * i: off + 14 + 12 * i]
            tag, typ, count = struct.unpack(order + 'HHI', e[:8])
            size = sizes.get(typ, 1) * count
            raw = e[8:12] if size <= 4 else data[struct.unpack(order + 'I', e[8:12])[0]:][:size]
            if typ == 3:
                tags[tag] = list(struct.unpack(order + 'H' * count, raw[:2 * count]))
            elif typ == 4:
                tags[tag] = list(struct.unpack(order + 'I' * count, raw[:4 * count]))
            else:
                tags[tag] = raw
        (off,) = struct.unpack(order + 'I', data[off + 2 + 12 * n: off + 6 + 12 * n])
        assert tags.get(259, [1])[0] == 1, 'compressed: run tiffcp -c none first'
        image = b''.join(data[o:o + c] for o, c in zip(tags[273], tags[279]))
        dirs.append((order, tags, image))
    return dirs


def pixel(d, x, y):
    order, tags, image = d
    w = tags[256][0]
    spp = tags.get(277, [1])[0]
    bps = tags[258][0]
    row = (w * spp * bps + 7) // 8
    base = y * row
    out = []
    for s in range(spp):
        i = x * spp + s
        if bps == 16:
            (v,) = struct.unpack(order + 'H', image[base + 2 * i: base + 2 * i + 2])
        elif bps == 8:
            v = image[base + i]
        else:
            bit = i * bps
            v = (image[base + bit // 8] >> (8 - bps - bit % 8)) & ((1 << bps) - 1)
        out.append(v)
    return out


def main():
    cmd = sys.argv[1]
    if cmd == 'probe':
        d = directories(sys.argv[2])[int(sys.argv[3])]
        for xy in sys.argv[4:]:
            x, y = map(int, xy.split(','))
            print(xy, ' '.join(str(v) for v in pixel(d, x, y)))
    elif cmd == 'same':
        a = [(t[256], t[257], pixel((o, t, i), x, y))
             for o, t, i in directories(sys.argv[2])
             for y in range(0, t[257][0], 7) for x in range(0, t[256][0], 5)]
        b = [(t[256], t[257], pixel((o, t, i), x, y))
             for o, t, i in directories(sys.argv[3])
             for y in range(0, t[257][0], 7) for x in range(0, t[256][0], 5)]
        print('same' if a == b else 'different')
    elif cmd == 'pbm':
        order, tags, image = directories(sys.argv[2])[0]
        w, h = tags[256][0], tags[257][0]
        pbm = open(sys.argv[3], 'rb').read()
        head = [l for l in pbm.split(b'\n', 3)[:3] if not l.startswith(b'#')]
        assert head[0] == b'P4'
        pw, ph = map(int, head[1].split())
        bits = pbm[len(pbm) - (pw + 7) // 8 * ph:]
        def bit(data, row, x, y):
            return data[y * row + x // 8] >> (7 - x % 8) & 1
        ok = ph == h and all(bit(image, (w + 7) // 8, x, y) == (bit(bits, (pw + 7) // 8, x, y) if x < pw else 0)
                             for y in range(h) for x in range(w))
        print('%dx%d %s' % (w, h, 'same as the PBM' if ok else 'differs from the PBM'))
    elif cmd == 'black':
        order, tags, image = directories(sys.argv[2])[0]
        w, h = tags[256][0], tags[257][0]
        white_is_one = tags[262][0] == 1
        row = (w + 7) // 8
        ones = sum(bin(image[y * row + x // 8] >> (7 - x % 8) & 1).count('1')
                   for y in range(h) for x in range(w))
        black = (w * h - ones) if white_is_one else ones
        print('%.3f' % (black / (w * h)))


main()
