# cgmread.py FILE [-v]: walks a binary CGM file element by element, joining
# the partitions of long elements, to its last byte; prints one line per
# element (name and parameter length) with runs of equal lines counted,
# and with -v the parameter bytes of colour, rectangle and extent elements.
# Exits 1 when the file does not end exactly after its last element.
import sys

NAMES = {
    (0, 1): 'BEGIN METAFILE', (0, 2): 'END METAFILE', (0, 3): 'BEGIN PICTURE',
    (0, 4): 'BEGIN PICTURE BODY', (0, 5): 'END PICTURE',
    (1, 1): 'METAFILE VERSION', (1, 3): 'VDC TYPE', (1, 4): 'INTEGER PRECISION',
    (1, 6): 'INDEX PRECISION', (1, 7): 'COLOUR PRECISION', (1, 8): 'COLOUR INDEX PRECISION',
    (1, 9): 'MAXIMUM COLOUR INDEX', (1, 11): 'METAFILE ELEMENT LIST',
    (2, 1): 'SCALING MODE', (2, 2): 'COLOUR SELECTION MODE', (2, 3): 'LINE WIDTH SPECIFICATION MODE',
    (2, 5): 'EDGE WIDTH SPECIFICATION MODE', (2, 6): 'VDC EXTENT',
    (3, 1): 'VDC INTEGER PRECISION', (4, 9): 'CELL ARRAY', (4, 11): 'RECTANGLE',
    (5, 22): 'INTERIOR STYLE', (5, 23): 'FILL COLOUR', (5, 28): 'EDGE WIDTH', (5, 34): 'COLOUR TABLE',
}
SHOW = {'FILL COLOUR', 'RECTANGLE', 'VDC EXTENT', 'MAXIMUM COLOUR INDEX', 'COLOUR SELECTION MODE'}


def elements(data):
    pos = 0
    while pos < len(data):
        if pos + 2 > len(data):
            raise ValueError('a header cut at byte %d' % pos)
        word = data[pos] << 8 | data[pos + 1]
        pos += 2
        cls, eid, length = word >> 12, (word >> 5) & 127, word & 31
        params = b''
        more = False
        if length == 31:
            more = True
            while more:
                w = data[pos] << 8 | data[pos + 1]
                pos += 2
                more, n = bool(w & 0x8000), w & 0x7fff
                params += data[pos:pos + n]
                pos += n + (n & 1)
        else:
            params = data[pos:pos + length]
            pos += length + (length & 1)
        if pos > len(data):
            raise ValueError('element %d/%d runs past the end' % (cls, eid))
        yield cls, eid, params


def main():
    data = open(sys.argv[1], 'rb').read()
    verbose = '-v' in sys.argv
    lines = []
    try:
        for cls, eid, params in elements(data):
            name = NAMES.get((cls, eid), '%d/%d' % (cls, eid))
            line = '%s (%d)' % (name, len(params))
            if verbose and name in SHOW:
                line += ': ' + params.hex(' ')
            lines.append(line)
    except ValueError as e:
        print('bad file:', e)
        sys.exit(1)
    last, count = None, 0
    for line in lines + [None]:
        if line == last:
            count += 1
            continue
        if last is not None:
            print(last + (' x%d' % count if count > 1 else ''))
        last, count = line, 1


main()
