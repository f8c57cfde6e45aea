"""A small builder of sfnt data (TrueType fonts and collections) for the
TrueType cases: tables from plain values, glyphs from contours, and the
PostScript that turns the bytes into a Type 42 font or a file.

Every table is given as (tag, bytes); sfnt() lays them out in the given
order with the directory in front, tables padded to 4 bytes.
"""
import struct


def u16(v):
    return struct.pack('>H', v & 0xFFFF)


def s16(v):
    return struct.pack('>h', v)


def u32(v):
    return struct.pack('>I', v & 0xFFFFFFFF)


def directory(tables, version=b'\0\1\0\0', base=0):
    """Offset table and directory for tables placed after them at base."""
    n = len(tables)
    out = version + u16(n) + u16(0) + u16(0) + u16(0)
    pos = base + 12 + 16 * n
    body = b''
    for tag, data in tables:
        out += tag + u32(0) + u32(pos) + u32(len(data))
        pad = (-len(data)) % 4
        body += data + b'\0' * pad
        pos += len(data) + pad
    return out, body


def sfnt(tables, version=b'\0\1\0\0'):
    head, body = directory(tables, version)
    return head + body


def ttc(fonts, version=0x00010000):
    """A collection of fonts (each a list of tables); offsets are absolute."""
    hdr_len = 12 + 4 * len(fonts)
    out = b''
    offsets = []
    pos = hdr_len
    for tables in fonts:
        offsets.append(pos)
        head, body = directory(tables, base=pos)
        out += head + body
        pos += len(head) + len(body)
    return b'ttcf' + u32(version) + u32(len(fonts)) + b''.join(u32(o) for o in offsets) + out


def head(upem=1000, box=(0, 0, 1000, 1000), loca_long=False, flags=0):
    return (u32(0x00010000) + u32(0) + u32(0) + u32(0x5F0F3CF5) + u16(flags) + u16(upem) +
            b'\0' * 16 + b''.join(s16(v) for v in box) + u16(0) + u16(8) + s16(2) +
            s16(1 if loca_long else 0) + s16(0))


def hhea(nmetrics):
    return u32(0x00010000) + b'\0' * 30 + u16(nmetrics)


def maxp(nglyphs, max_components=0, max_points=64, max_contours=8, max_stack=64,
         max_fdefs=4, max_twilight=4, max_storage=8):
    return (u32(0x00010000) + u16(nglyphs) + u16(max_points) + u16(max_contours) + u16(max_points) +
            u16(max_contours) + u16(2) + u16(max_twilight) + u16(max_storage) + u16(max_fdefs) + u16(0) +
            u16(max_stack) + u16(0) + u16(max_components) + u16(1))


def hmtx(metrics, bearings=()):
    return b''.join(u16(a) + s16(b) for a, b in metrics) + b''.join(s16(b) for b in bearings)


def loca(offsets, long=False):
    if long:
        return b''.join(u32(o) for o in offsets)
    return b''.join(u16(o // 2) for o in offsets)


def simple_glyph(contours, instructions=b''):
    """contours: lists of (x, y, on_curve); coordinates as 16-bit deltas."""
    pts = [p for c in contours for p in c]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    out = s16(len(contours)) + s16(min(xs)) + s16(min(ys)) + s16(max(xs)) + s16(max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += u16(end)
    out += u16(len(instructions)) + instructions
    out += bytes(1 if p[2] else 0 for p in pts)
    px = py = 0
    dx = b''
    dy = b''
    for x, y, _ in pts:
        dx += s16(x - px)
        dy += s16(y - py)
        px, py = x, y
    return out + dx + dy


def composite_glyph(components, box=(0, 0, 1000, 1000), instructions=None):
    """components: (glyph index, dx, dy, extra flags)."""
    out = s16(-1) + b''.join(s16(v) for v in box)
    for i, (gi, dx, dy, flags) in enumerate(components):
        f = 0x01 | 0x02 | flags
        if i + 1 < len(components):
            f |= 0x20
        if instructions is not None and i + 1 == len(components):
            f |= 0x100
        out += u16(f) + u16(gi) + s16(dx) + s16(dy)
    if instructions is not None:
        out += u16(len(instructions)) + instructions
    return out


def glyf_loca(glyphs, long=False):
    """glyf data and the loca offsets for a list of glyph byte strings."""
    data = b''
    offs = []
    for g in glyphs:
        offs.append(len(data))
        data += g + b'\0' * ((-len(g)) % 4)
    offs.append(len(data))
    return data, loca(offs, long)


def cmap(subtables):
    """subtables: (platform, encoding, subtable bytes)."""
    out = u16(0) + u16(len(subtables))
    pos = 4 + 8 * len(subtables)
    body = b''
    for plat, enc, data in subtables:
        out += u16(plat) + u16(enc) + u32(pos)
        body += data
        pos += len(data)
    return out + body


def cmap_format4(mapping):
    """One segment per code plus the final 0xFFFF segment."""
    codes = sorted(mapping)
    segs = [(c, c, (mapping[c] - c) & 0xFFFF) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    body = (b''.join(u16(e) for _, e, _ in segs) + u16(0) + b''.join(u16(s) for s, _, _ in segs) +
            b''.join(u16(d) for _, _, d in segs) + b''.join(u16(0) for _ in segs))
    return u16(4) + u16(16 + len(body) - 2) + u16(0) + u16(2 * n) + u16(0) + u16(0) + u16(0) + body


def cmap_format12(groups):
    body = b''.join(u32(s) + u32(e) + u32(g) for s, e, g in groups)
    return u16(12) + u16(0) + u32(16 + len(body)) + u32(0) + u32(len(groups)) + body


def square(x0=100, y0=0, x1=400, y1=700):
    return [[(x0, y0, True), (x0, y1, True), (x1, y1, True), (x1, y0, True)]]


def basic_font(glyphs, metrics=None, extra=(), upem=1000, max_components=0, names=True):
    """A font of the given glyphs with head, hhea, maxp, hmtx, loca, glyf."""
    metrics = metrics or [(500, 100)] * len(glyphs)
    glyf, loc = glyf_loca(glyphs)
    tables = [(b'head', head(upem)), (b'hhea', hhea(len(metrics))),
              (b'maxp', maxp(len(glyphs), max_components)), (b'hmtx', hmtx(metrics)),
              (b'loca', loc), (b'glyf', glyf)]
    return tables + list(extra)


def ps_hex(data, width=72):
    h = data.hex().upper()
    return '<' + '\n'.join(h[i:i + width] for i in range(0, len(h), width)) + '>'


def ps_font(name, data, charstrings=None, strings=None, encoding=True):
    """PostScript that defines a Type 42 font of the sfnt under name, its
    sfnts being the given strings (else the data as one string)."""
    charstrings = charstrings or {'.notdef': 0}
    strings = strings or [data]
    cs = ' '.join('/%s %d' % (k, v) for k, v in charstrings.items())
    enc = '/Encoding StandardEncoding' if encoding else ''
    return ('/%s mark /FontType 42 /FontMatrix [1 0 0 1 0 0] /FontName /%s %s\n'
            '/CharStrings mark %s .dicttomark /FontBBox [0 0 1 1] /PaintType 0\n'
            '/sfnts [ %s ] .dicttomark definefont pop\n' %
            (name, name, enc, cs, '\n'.join(ps_hex(s) for s in strings)))
