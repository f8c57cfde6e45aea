# Reads PCL XL job streams for the end-to-end scripts: the PJL prelude, the
# stream header line, then binary little-endian tokens. Every data value must
# be followed by an attribute (F8 id), every data block must follow the
# operator that reads it and hold the bytes its length says; ReadImage rows
# are decoded (no compression, method 2 or method 3) and each page's image
# rebuilt as 8-bit gray through its palette.
import struct

UEL = b'\x1b%-12345X'

# Data-type tags: (name, element size, struct format per element).
SCALARS = {0xc0: ('ubyte', 1, '<B'), 0xc1: ('uint16', 2, '<H'), 0xc2: ('uint32', 4, '<I'),
           0xc3: ('sint16', 2, '<h'), 0xc4: ('sint32', 4, '<i'), 0xc5: ('real32', 4, '<f')}
PAIRS = {0xd0: '<BB', 0xd1: '<HH', 0xd2: '<II', 0xd3: '<hh', 0xd4: '<ii', 0xd5: '<ff'}
BOXES = {0xe0: '<BBBB', 0xe1: '<HHHH', 0xe2: '<IIII', 0xe3: '<hhhh', 0xe4: '<iiii', 0xe5: '<ffff'}
ARRAYS = {0xc8: '<B', 0xc9: '<H', 0xca: '<I', 0xcb: '<h', 0xcc: '<i', 0xcd: '<f'}
# Operators followed by a data block, and those that may be (paths given as
# embedded points).
NEEDS_DATA = {0xb1, 0xb4, 0xb7, 0x50, 0x53}
READS_DATA = NEEDS_DATA | {0x9b, 0x9d, 0x93, 0x95}


class PclxlError(Exception):
    pass


class Op:
    """One operator with the attributes before it and the data after it."""
    def __init__(self, code, attrs, data, offset):
        self.code, self.attrs, self.data, self.offset = code, attrs, data, offset

    def __repr__(self):
        return 'Op(%02X %r)' % (self.code, self.attrs)


def split_prelude(data):
    """(PJL lines, stream header line, where the binary tokens start)."""
    if not data.startswith(UEL):
        raise PclxlError('no PJL universal exit at the start')
    pos = len(UEL)
    lines = []
    while data[pos:pos + 1] == b'@':
        end = data.index(b'\n', pos)
        lines.append(data[pos:end].decode('ascii'))
        pos = end + 1
    if data[pos:pos + 1] != b')':
        raise PclxlError('no binary little-endian stream header at %d' % pos)
    end = data.index(b'\n', pos)
    return lines, data[pos:end + 1], end + 1


def tokens(data, pos):
    """The operators from pos up to the trailing universal exit; returns
    (operators, the bytes after the last one)."""
    ops, attrs, value = [], {}, None
    n = len(data)

    def take(size):
        nonlocal pos
        if pos + size > n:
            raise PclxlError('value past the end at %d' % pos)
        b = data[pos:pos + size]
        pos += size
        return b

    while pos < n:
        start = pos
        tag = data[pos]
        pos += 1
        if tag == 0x1b:
            if data[start:start + len(UEL)] != UEL:
                raise PclxlError('escape that is no universal exit at %d' % start)
            if value is not None:
                raise PclxlError('value without an attribute before the end')
            return ops, data[start:]
        if tag in SCALARS:
            _, size, fmt = SCALARS[tag]
            new = struct.unpack(fmt, take(size))[0]
        elif tag in PAIRS:
            fmt = PAIRS[tag]
            new = struct.unpack(fmt, take(struct.calcsize(fmt)))
        elif tag in BOXES:
            fmt = BOXES[tag]
            new = struct.unpack(fmt, take(struct.calcsize(fmt)))
        elif tag in ARRAYS:
            ltag = data[pos] if pos < n else None
            pos += 1
            if ltag == 0xc0:
                count = take(1)[0]
            elif ltag == 0xc1:
                count = struct.unpack('<H', take(2))[0]
            else:
                raise PclxlError('array length without a ubyte or uint16 tag at %d' % start)
            size = struct.calcsize(ARRAYS[tag])
            new = list(struct.unpack('<%d%s' % (count, ARRAYS[tag][1]), take(size * count)))
        elif tag == 0xf8:
            if value is None:
                raise PclxlError('attribute without a value at %d' % start)
            attrs[take(1)[0]] = value
            value = None
            continue
        elif tag in (0xfa, 0xfb):
            raise PclxlError('data block after no reading operator at %d' % start)
        elif 0x40 <= tag <= 0xbf:
            if value is not None:
                raise PclxlError('value without an attribute before operator %02X at %d' % (tag, start))
            block = None
            if tag in READS_DATA and pos < n and data[pos] in (0xfa, 0xfb):
                if data[pos] == 0xfb:
                    pos += 1
                    length = take(1)[0]
                else:
                    pos += 1
                    length = struct.unpack('<I', take(4))[0]
                block = take(length)
            elif tag in NEEDS_DATA:
                raise PclxlError('operator %02X without its data block at %d' % (tag, start))
            ops.append(Op(tag, attrs, block, start))
            attrs = {}
            continue
        else:
            raise PclxlError('unknown tag %02X at %d' % (tag, start))
        if value is not None:
            raise PclxlError('value without an attribute at %d' % start)
        value = new
    raise PclxlError('no universal exit at the end')


def decode_mode2(block, length):
    """Method 2 to exactly length bytes."""
    out = bytearray()
    i = 0
    while i < len(block):
        c = block[i] - 256 if block[i] > 127 else block[i]
        i += 1
        if c >= 0:
            if i + c + 1 > len(block):
                raise PclxlError('literal past the end of a block')
            out += block[i:i + c + 1]
            i += c + 1
        elif c != -128:
            if i >= len(block):
                raise PclxlError('repeat past the end of a block')
            out += bytes([block[i]]) * (1 - c)
            i += 1
    if len(out) != length:
        raise PclxlError('a method-2 block of %d bytes for %d' % (len(out), length))
    return bytes(out)


def decode_mode3(block, seed):
    """Method 3 applied to seed (a bytearray, changed in place)."""
    i, pos = 0, 0
    while i < len(block):
        cmd = block[i]
        i += 1
        count, offset = (cmd >> 5) + 1, cmd & 31
        if offset == 31:
            while True:
                b = block[i]
                i += 1
                offset += b
                if b != 255:
                    break
        pos += offset
        if pos + count > len(seed) or i + count > len(block):
            raise PclxlError('delta row past the end')
        seed[pos:pos + count] = block[i:i + count]
        i += count
        pos += count
    return bytes(seed)


class Page:
    def __init__(self, begin):
        self.begin = begin       # the BeginPage attributes
        self.media = None        # the attributes before BeginPage
        self.palette = None
        self.width = self.height = self.depth = None
        self.rows = {}           # row number -> samples (one byte a pixel)
        self.ops = []
        self.images = []         # every image of the page, in order


class Image:
    """One BeginImage ... EndImage: where it was drawn, its colour space,
    palette and decoded rows (samples, or 3 bytes a pixel for direct RGB)."""
    def __init__(self, attrs, cursor, space, palette):
        self.attrs = attrs
        self.width, self.height = attrs[0x6c], attrs[0x6b]
        self.depth = {0: 1, 1: 4, 2: 8}[attrs[0x62]]
        self.mapping = attrs.get(0x64)
        self.dest = attrs.get(0x67)
        self.cursor, self.space, self.palette = cursor, space, palette
        comps = 3 if self.mapping == 0 and space == 2 else 1
        self.row_bytes = (self.width * self.depth * comps + 7) // 8
        self.comps = comps
        self.rows = {}
        self.modes = []          # the CompressMode of each ReadImage


def read(data, same_size=True):
    """{'pjl': lines, 'header': line, 'ops': operators, 'pages': [Page],
    'trailer': bytes after the last operator}. same_size: every image must
    fill its destination one to one and the rows go to the page (a raster
    page); otherwise each page keeps a list of Image."""
    pjl, header, pos = split_prelude(data)
    ops, trailer = tokens(data, pos)
    pages, page, seed, image = [], None, None, None
    cursor, space = None, None
    for op in ops:
        if op.code == 0x43:
            page = Page(op.attrs)
            pages.append(page)
            cursor, space = None, None
        if page is not None:
            page.ops.append(op)
        if op.code == 0x6a and page is not None:
            page.palette = op.attrs.get(0x06)
            space = op.attrs.get(0x03)
        elif op.code == 0x6b:
            cursor = op.attrs.get(0x4c)
        elif op.code == 0xb0:
            image = Image(op.attrs, cursor, space, page.palette)
            page.images.append(image)
            page.width, page.height, page.depth = image.width, image.height, image.depth
            if same_size and image.dest != (page.width, page.height):
                raise PclxlError('DestinationSize %r for a %dx%d image' % (
                    image.dest, page.width, page.height))
            seed = bytearray(image.row_bytes)
        elif op.code == 0xb1:
            line, count = op.attrs[0x6d], op.attrs[0x63]
            mode = op.attrs.get(0x65, 0)
            image.modes.append(mode)
            raster = (image.row_bytes + 3) & ~3
            if mode in (0, 1):
                block = op.data if mode == 0 else decode_mode2(op.data, raster * count)
                if len(block) != raster * count:
                    raise PclxlError('raw block of %d bytes for %d' % (len(block), raster * count))
                rows = [block[i * raster:(i + 1) * raster] for i in range(count)]
            elif mode == 3:
                # Each row: its byte count (two bytes, low first), then its
                # delta against the row before.
                rows, i = [], 0
                for _ in range(count):
                    n = op.data[i] | op.data[i + 1] << 8
                    rows.append(decode_mode3(op.data[i + 2:i + 2 + n], seed))
                    i += 2 + n
                if i != len(op.data):
                    raise PclxlError('delta rows of %d bytes in a block of %d' % (i, len(op.data)))
            else:
                raise PclxlError('CompressMode %d' % mode)
            for i, row in enumerate(rows):
                target = page.rows if same_size else image.rows
                if line + i in target:
                    raise PclxlError('row %d twice' % (line + i))
                if image.comps == 3:
                    target[line + i] = bytes(row[:3 * image.width])
                else:
                    target[line + i] = unpack(row, image.width, image.depth)
        elif op.code == 0x44:
            page = None
    return {'pjl': pjl, 'header': header, 'ops': ops, 'pages': pages, 'trailer': trailer}


def dump(ops):
    """The operators as text, one a line: the code and the attributes."""
    out = []
    for op in ops:
        attrs = ' '.join('%02X=%r' % (k, v) for k, v in op.attrs.items())
        out.append('%02X %s%s' % (op.code, attrs, ' +%d' % len(op.data) if op.data is not None else ''))
    return out


# Each byte of a 1-bit row as its eight samples.
BITS = [bytes((b >> (7 - i)) & 1 for i in range(8)) for b in range(256)]


def unpack(row, width, depth):
    if depth == 8:
        return bytes(row[:width])
    if depth == 1:
        return b''.join(BITS[b] for b in row)[:width]
    out = bytearray()
    per = 8 // depth
    for x in range(width):
        b = row[x // per]
        shift = 8 - depth * (x % per + 1)
        out.append((b >> shift) & ((1 << depth) - 1))
    return bytes(out)


def page_gray(page):
    """The page as 8-bit gray samples, rows from the top, through its palette
    (a missing row is an error)."""
    out = bytearray()
    for y in range(page.height):
        if y not in page.rows:
            raise PclxlError('row %d missing' % y)
        row = page.rows[y]
        out += bytes(page.palette[v] for v in row) if page.palette is not None else row
    return bytes(out)
