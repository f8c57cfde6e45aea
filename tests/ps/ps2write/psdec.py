#!/usr/bin/env python3
"""Reads ps2write output back, independently of qm.

    psdec.py prolog OUT.ps   the compressed part of the head, decoded
                             (ASCII85, then LZW with early change)
    psdec.py xref OUT.ps     a plain file compressed as a whole: checks that
                             every cross-reference offset and startxref,
                             counted from the end of the procset in the
                             decoded text, point at their object and at
                             "xref"; prints the count checked
    psdec.py xref-raw OUT.ps the same on a plain file as it is
    psdec.py tail OUT.ps     the last bytes of the decoded text of a file
                             compressed as a whole
    psdec.py streams OUT.ps  the decoded data of each stream of the body,
                             one line per object: "N: " and its first bytes
    psdec.py dark PAGE.ppm   the page's size and the box of its dark pixels
                             (x and y from the top left)
"""
import os
import base64
import re
import sys

LINE = b'currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n'


def lzw_decode(data):
    out = bytearray()
    table = [bytes([i]) for i in range(256)] + [b'', b'']
    bits, acc, nbits = 9, 0, 0
    prev = None
    for byte in data:
        acc = (acc << 8) | byte
        nbits += 8
        while nbits >= bits:
            nbits -= bits
            code = (acc >> nbits) & ((1 << bits) - 1)
            if code == 256:
                table = table[:258]
                bits, prev = 9, None
                continue
            if code == 257:
                return bytes(out)
            if code < len(table):
                entry = table[code]
                if prev is not None:
                    table.append(prev + entry[:1])
            else:
                entry = prev + prev[:1]
                table.append(entry)
            out += entry
            prev = entry
            if len(table) + 1 >= (1 << bits) and bits < 12:
                bits += 1
    return bytes(out)


def a85_decode(data):
    end = data.index(b'~>')
    text = re.sub(rb'\s', b'', data[:end])
    return base64.a85decode(b'<~' + text + b'~>', adobe=True), end + 2


def compressed_part(path):
    data = open(path, 'rb').read()
    start = data.index(LINE) + len(LINE)
    raw, used = a85_decode(data[start:])
    return lzw_decode(raw), start + used


def check_xref(path, whole=True):
    text = compressed_part(path)[0] if whole else open(path, 'rb').read()
    startxref = int(re.search(rb'startxref\n(\d+)\n', text).group(1))
    xref = text.rindex(b'\nxref\n') + 1
    base = xref - startxref
    section = text[xref:]
    count = 0
    for m in re.finditer(rb'(\d+) (\d+)\n((?:\d{10} \d{5} [nf] \n)+)', section):
        first = int(m.group(1))
        for k, line in enumerate(m.group(3).split(b'\n')[:-1]):
            off, _, kind = line.split(b' ')[:3]
            if kind != b'n':
                continue
            n = first + k
            if not text[base + int(off):].startswith(b'%d 0 obj' % n):
                return 'object %d is not at its offset' % n
            count += 1
    # The offsets count from the end of the procset: the body's first
    # object starts there.
    first_obj = re.search(rb'(?m)^\d+ 0 obj$', text.decode('latin-1').encode('latin-1'))
    if first_obj is None or first_obj.start() != base:
        return 'the offsets do not count from the end of the procset'
    return 'checked %d offsets and startxref' % count


def streams(path):
    data = open(path, 'rb').read()
    for m in re.finditer(rb'(?m)^(\d+) 0 obj\n<<(.*?)>>stream\n', data, re.S):
        body = data[m.end():data.index(b'endstream', m.end())]
        d = m.group(2)
        if b'/ASCII85Decode' in d:
            body, _ = a85_decode(body)
        if b'/LZWDecode' in d:
            body = lzw_decode(body)
        print('%s: %s' % (m.group(1).decode(), body[:60].decode('latin-1').replace('\n', ' ')))


def dark_box(path):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
    from pgm import pnm_fields
    data = open(path, 'rb').read()
    f, pos = pnm_fields(data, 0, 4)
    w, h = int(f[1]), int(f[2])
    pix = data[pos + 1:]
    xs, ys = [], []
    for y in range(h):
        row = pix[y * w * 3:(y + 1) * w * 3:3]
        dark = [x for x in range(w) if row[x] < 128]
        if dark:
            xs += [dark[0], dark[-1]]
            ys.append(y)
    if not xs:
        return 'page %dx%d, nothing dark' % (w, h)
    return 'page %dx%d, dark x %d..%d, y %d..%d' % (w, h, min(xs), max(xs), min(ys), max(ys))


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == 'prolog':
        sys.stdout.buffer.write(compressed_part(path)[0])
    elif mode == 'xref':
        print(check_xref(path))
    elif mode == 'xref-raw':
        print(check_xref(path, False))
    elif mode == 'tail':
        print(repr(compressed_part(path)[0][-12:]))
    elif mode == 'streams':
        streams(path)
    elif mode == 'dark':
        print(dark_box(path))


if __name__ == '__main__':
    main()
