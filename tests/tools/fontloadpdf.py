#!/usr/bin/env python3
"""Writes PDF files whose content streams select an embedded font for the
first time in the middle of the stream, where the font program is loaded
from the same file while the stream is being read.

    fontloadpdf.py OUT.pdf FONT PACK [BAD|twin]

FONT: t1 (a Type 1 FontFile: TeX Gyre Termes), tt (a simple TrueType
FontFile2: DejaVu Sans) or cid (a Type 0 font over a CIDFontType 2 with
the same FontFile2). PACK: none (content streams stored as they are) or
flate. Every page is 200 x 200 points and loads its own copy of the font
(its own font and descriptor dictionaries over one font file stream).

Pages: the page's own contents with the selection at each place below,
then each other reader of content with one place each (in this order):
form (a form XObject), pattern (a tiling pattern filling the page), type3
(the procedure of a Type 3 glyph), annot (the normal appearance of a
printable annotation), smask (the group of a luminosity soft mask) and
nested (a form drawn from a pattern). The stream that selects the font is
the "inner" one; the page's contents draw line art before and after the
reader runs it, so the outer stream must resume as well. Places: the inner
stream is read through a 2048-byte buffer from its start (a stored
stream's Length is an indirect object after the data, so the file is read
anew from the data's start), and the end of the buffer falls right after
"Tf" (filled: the scanner fetched the next buffer to end the name), after
"Tf" and its delimiter (empty), one byte later (nearly), inside a number,
inside a string or inside a TJ array after the selection. After the text
the inner stream has some 9000 bytes of line art and comment lines (data
Flate cannot shrink, so that a compressed stream too is longer than what
is buffered when the font loads) and ends with a filled square at its
corner; the page's contents end with one at another corner.

BAD (two pages, the page's contents at the places nearly and tj): the font
file ends half-way (short), its Length1 is wrong (length1: a Type 1 clear
part or a TrueType length past the data), it holds no font (notfont), or
a font program's tag and then bytes that make no font (garbled); the text
is drawn invisibly (rendering mode 3), so that the page compares with any
renderer whatever font replaces the broken one.

twin: the same pages, but the pattern's cell is a form drawn in its place
(a reference for renderers that place a pattern's cell differently).
"""
import random
import re
import struct
import sys
import zlib

B = 2048
PLACES = ['filled', 'empty', 'nearly', 'number', 'string', 'tj']
READERS = ['page', 'form', 'pattern', 'type3', 'annot', 'smask', 'nested']
PFB = '/usr/share/texmf/fonts/type1/public/tex-gyre/qtmr.pfb'
TTF = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'


class Writer:
    def __init__(self):
        self.objs = {}
        self.n = 0

    def alloc(self):
        self.n += 1
        return self.n

    def put(self, num, body):
        self.objs[num] = body

    def add(self, body):
        n = self.alloc()
        self.put(n, body)
        return n

    def stream(self, dict_text, data, flate, num=None):
        """A stream whose Length is an indirect object written after it."""
        if flate:
            data = zlib.compress(data)
            dict_text += ' /Filter /FlateDecode'
        n = num or self.alloc()
        ln = self.alloc()
        self.put(n, ('stream', dict_text, data, ln))
        self.put(ln, str(len(data)))
        return n

    def write(self, path, root):
        out = bytearray(b'%PDF-1.5\n%\xe2\xe3\xcf\xd3\n')
        offs = {}
        for num in sorted(self.objs):
            offs[num] = len(out)
            body = self.objs[num]
            if isinstance(body, tuple):
                _, d, data, ln = body
                out += b'%d 0 obj\n<< %s /Length %d 0 R >>\nstream\n' % (num, d.encode('latin-1'), ln)
                out += data + b'\nendstream\nendobj\n'
            else:
                out += b'%d 0 obj\n%s\nendobj\n' % (num, body.encode('latin-1'))
        x = len(out)
        out += b'xref\n0 %d\n0000000000 65535 f \n' % (self.n + 1)
        for num in range(1, self.n + 1):
            out += b'%010d 00000 n \n' % offs[num]
        out += b'trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (self.n + 1, root, x)
        open(path, 'wb').write(out)


def lineart(rnd, size, white=False):
    """Random thin lines of some size bytes, in dark colours (or white)."""
    out = []
    n = 0
    while n < size:
        c = (1, 1, 1) if white else (rnd.random() * 0.6, rnd.random() * 0.6, rnd.random() * 0.6)
        x, y = rnd.uniform(20, 180), rnd.uniform(20, 180)
        s = '%.1f %.1f %.1f RG %.2f %.2f m %.2f %.2f l S\n' % (
            c + (x, y, x + rnd.uniform(-15, 15), y + rnd.uniform(-15, 15)))
        out.append(s)
        n += len(s)
    return ''.join(out)


def filler(rnd, size):
    """Comment lines of random bytes: data Flate cannot shrink, which the
    scanner skips quickly."""
    out = bytearray()
    while len(out) < size:
        out += b'%' + bytes(rnd.choice(b'abcdefghijklmnopqrstuvwxyz0123456789()[]<>{}/%+-.') for _ in range(99)) + b'\n'
    return out.decode()


def art(rnd, size, white=False):
    """Line art, filler, then line art: some size bytes."""
    return lineart(rnd, 600, white) + filler(rnd, size - 1200) + lineart(rnd, 600, white)


def text_of(font, s):
    if font == 'cid':
        return '<' + ''.join('%04X' % g for g in GIDS(s)) + '>'
    return '(' + s + ')'


_cmap = None


def GIDS(s):
    global _cmap
    if _cmap is None:
        sys.path.insert(0, '/usr/lib/python3/dist-packages')
        from fontTools.ttLib import TTFont
        f = TTFont(TTF)
        order = f.getGlyphOrder()
        idx = {g: i for i, g in enumerate(order)}
        _cmap = {c: idx[g] for c, g in f.getBestCmap().items()}
    return [_cmap[ord(c)] for c in s]


def inner(font, place, rnd, mode, white=False, tail=9000):
    """The inner stream: line art up to the selection placed at the
    buffer's end, the text, more line art and a closing square (all in
    white for a soft mask's group)."""
    t = lambda s: text_of(font, s)
    ink = '1 G 1 g' if white else '0 0 0 RG 0 g'
    red = '1 g' if white else '0.8 0 0 rg'
    sel = '%s BT %d Tr /E 11 Tf' % (ink, mode)
    after = {
        'filled': ('', '\n40 150 Td %s Tj ET\n' % t('Embedded')),
        'empty': ('\n', '40 150 Td %s Tj ET\n' % t('Embedded')),
        'nearly': ('\n ', '40 150 Td %s Tj ET\n' % t('Embedded')),
        'number': (' 40.2', '5 150 Td %s Tj ET\n' % t('Embedded')),
        'string': None,
        'tj': (' 40 150 Td [%s -12' % t('Em'), '0 %s] TJ ET\n' % t('bedded')),
    }[place]
    if place == 'string':
        # The string is cut inside: the rest of it follows the boundary.
        whole = t('Embedded')
        head, rest = ' 40 150 Td ' + whole[:3], whole[3:] + ' Tj ET\n'
    else:
        head, rest = after
    pre = ('2 w\n' + lineart(rnd, 500, white) + filler(rnd, B - 800)).encode()
    # Pad with spaces so that sel + head ends exactly at the boundary.
    used = len(pre) + len(sel) + len(head)
    pad = B - used
    if pad < 1:
        raise SystemExit('prefix too long')
    data = pre + b' ' * (pad - 1) + b'\n' + sel.encode() + head.encode()
    assert len(data) == B, len(data)
    data += rest.encode()
    data += ('BT %d Tr /E 8 Tf 40 130 Td %s Tj ET\n' % (mode, t('after the load'))).encode()
    data += art(rnd, tail, white).encode()
    data += ('%s 185 185 10 10 re f\n' % red).encode()
    return data


def font_objects(w, font, bad, fontfile):
    """One font resource over the shared font file; its object number."""
    if font == 't1':
        fd = w.add('<< /Type /FontDescriptor /FontName /TeXGyreTermes-Regular /Flags 34 '
                   '/FontBBox [-100 -300 1100 1000] /ItalicAngle 0 /Ascent 700 /Descent -200 '
                   '/CapHeight 660 /StemV 80 /FontFile %d 0 R >>' % fontfile)
        return w.add('<< /Type /Font /Subtype /Type1 /BaseFont /TeXGyreTermes-Regular /FirstChar 32 '
                     '/LastChar 126 /Widths [%s] /FontDescriptor %d 0 R >>' % (' '.join(['500'] * 95), fd))
    fd = w.add('<< /Type /FontDescriptor /FontName /DejaVuSans /Flags %d /FontBBox [-1021 -463 1793 1232] '
               '/ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 730 /StemV 80 /FontFile2 %d 0 R >>'
               % (4 if font == 'cid' else 32, fontfile))
    if font == 'tt':
        return w.add('<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding /WinAnsiEncoding '
                     '/FirstChar 32 /LastChar 126 /Widths [%s] /FontDescriptor %d 0 R >>'
                     % (' '.join(['600'] * 95), fd))
    cf = w.add('<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry '
               '(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 /CIDToGIDMap /Identity '
               '/FontDescriptor %d 0 R >>' % fd)
    return w.add('<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H '
                 '/DescendantFonts [%d 0 R] >>' % cf)


def font_file(w, font, bad):
    if font == 't1':
        d = open(PFB, 'rb').read()
        segs, i = [], 0
        while d[i] == 0x80 and d[i + 1] != 3:
            k = struct.unpack('<I', d[i + 2:i + 6])[0]
            segs.append(d[i + 6:i + 6 + k])
            i += 6 + k
        data, l1, l2 = segs[0] + segs[1], len(segs[0]), len(segs[1])
        if bad == 'short':
            data = data[:l1 + l2 // 2]
        elif bad == 'length1':
            l1 += 5000
        elif bad == 'notfont':
            data = b'This is not a font program.\n' * 40
        elif bad == 'garbled':
            data = b'%!PS-AdobeFont-1.0: Garbled\n' + bytes(range(256)) * 8
        return w.stream('/Length1 %d /Length2 %d /Length3 0' % (l1, l2), data, True)
    data = open(TTF, 'rb').read()
    l1 = len(data)
    if bad == 'short':
        data = data[:len(data) // 2]
    elif bad == 'length1':
        l1 += 100000
    elif bad == 'notfont':
        data = b'This is not a font program.\n' * 40
    elif bad == 'garbled':
        data = b'\x00\x01\x00\x00' + bytes(range(256)) * 8
    return w.stream('/Length1 %d' % l1, data, True)


def main():
    out, font, pack = sys.argv[1], sys.argv[2], sys.argv[3]
    bad = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] != 'twin' else None
    twin = sys.argv[4:] == ['twin']
    flate = pack == 'flate'
    w = Writer()
    root, pages = w.alloc(), w.alloc()
    fontfile = font_file(w, font, bad)
    kids = []
    rnd = random.Random(110)
    if bad:
        plan = [('page', 'nearly'), ('page', 'tj')]
    else:
        plan = [('page', p) for p in PLACES] + list(zip(READERS[1:], PLACES))
    mode = 3 if bad else 0
    for reader, place in plan:
        if True:
            f = font_objects(w, font, bad, fontfile)
            fres = '/Font << /E %d 0 R >>' % f
            data = inner(font, place, rnd, mode, reader == 'smask')
            before = '2 w\n' + art(rnd, 3000)
            after = art(rnd, 6000) + '0 0.6 0 rg 5 185 10 10 re f\n'
            page = w.alloc()
            res, extra = '', ''
            if reader == 'page':
                contents = w.stream('', (before + '0 0 0 RG 0 g\n').encode() + data + after.encode(), flate)
                res = fres
            elif reader in ('form', 'annot', 'smask'):
                group = ' /Group << /S /Transparency /CS /DeviceGray >>' if reader == 'smask' else ''
                body = data
                fm = w.stream('/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << %s >>%s'
                              % (fres, group), body, flate)
                if reader == 'form':
                    res = '/XObject << /Fm %d 0 R >>' % fm
                    mid = 'q /Fm Do Q\n'
                elif reader == 'annot':
                    annot = w.add('<< /Type /Annot /Subtype /Square /Rect [0 0 200 200] /F 4 /Border [0 0 0] '
                                  '/AP << /N %d 0 R >> >>' % fm)
                    extra = ' /Annots [%d 0 R]' % annot
                    mid = ''
                else:
                    gs = w.add('<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G %d 0 R >> >>' % fm)
                    res = '/ExtGState << /M %d 0 R >>' % gs
                    mid = 'q /M gs 0 0 0.8 rg 0 0 200 200 re f Q\n'
                contents = w.stream('', (before + mid + after).encode(), flate)
            elif reader in ('pattern', 'nested'):
                if reader == 'pattern':
                    pres, pdata = fres, data
                else:
                    fm = w.stream('/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << %s >>'
                                  % fres, data, flate)
                    pres = '/XObject << /Fm %d 0 R >>' % fm
                    pdata = ('2 w\n' + art(rnd, 2500) + 'q /Fm Do Q\n' + art(rnd, 5000)).encode()
                if twin:
                    cell = w.stream('/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << %s >>'
                                    % pres, pdata, flate)
                    res = '/XObject << /Pt %d 0 R >>' % cell
                    paint = 'q /Pt Do Q\n'
                else:
                    pat = w.stream('/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 200] '
                                   '/XStep 200 /YStep 200 /Resources << %s >>' % pres, pdata, flate)
                    res = '/Pattern << /P %d 0 R >>' % pat
                    paint = '/Pattern cs /P scn 0 0 200 200 re f\n'
                contents = w.stream('', (before + paint + after).encode(), flate)
            else:  # type3
                proc = w.stream('', b'0 0 d0\n' + data, flate)
                t3 = w.add('<< /Type /Font /Subtype /Type3 /FontBBox [0 0 200 200] /FontMatrix [1 0 0 1 0 0] '
                           '/CharProcs << /g %d 0 R >> /Encoding << /Differences [65 /g] >> /FirstChar 65 '
                           '/LastChar 65 /Widths [200] /Resources << %s >> >>' % (proc, fres))
                res = '/Font << /T %d 0 R >>' % t3
                contents = w.stream('', (before + '0 g BT /T 1 Tf 0 0 Td (A) Tj ET\n' + after).encode(), flate)
            w.put(page, '<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200] /Contents %d 0 R '
                        '/Resources << %s >>%s >>' % (pages, contents, res, extra))
            kids.append(page)
    w.put(root, '<< /Type /Catalog /Pages %d 0 R >>' % pages)
    w.put(pages, '<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join('%d 0 R' % k for k in kids), len(kids)))
    w.write(out, root)


main()
