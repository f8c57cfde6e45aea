#!/usr/bin/env python3
"""Copies the Type 1 fonts that serve the standard font names into the ROM
font directory:

    make_rom_fonts.py [TEXGYRE_DIR [RESOURCE_DIR]]

TEXGYRE_DIR holds the .pfb files of Debian's tex-gyre package (default
/usr/share/texmf/fonts/type1/public/tex-gyre); RESOURCE_DIR is the Resource
folder (default: the one beside this script). Each font becomes
RESOURCE_DIR/Font/<FontName>: the PFB segments joined into one plain font
program (clear text, then the binary eexec section, then the trailer), which
every font loader reads, with the font's own Encoding replaced by
StandardEncoding. The fonts' licence is copied beside them.
Run by a developer when the fonts change; the output is committed.
"""
import os
import re
import shutil
import sys

# The tex-gyre files used, by file name; Bonum Regular and Bold stand for
# the Light and Demi faces, Heros Condensed for the narrow faces.
FILES = '''qagr qagri qagb qagbi qbkr qbkri qbkb qbkbi qcrr qcrri qcrb qcrbi
qhvr qhvri qhvb qhvbi qhvcr qhvcri qhvcb qhvcbi qcsr qcsri qcsb qcsbi
qplr qplri qplb qplbi qtmr qtmri qtmb qtmbi qzcmi'''.split()

LICENCE_SOURCE = '/usr/share/doc/tex-gyre/copyright'
LICENCE_NAME = 'COPYING.tex-gyre'


def pfb_segments(data, name):
    """The (type, bytes) segments of a PFB file up to its end marker."""
    segs = []
    i = 0
    while True:
        if i + 2 > len(data) or data[i] != 0x80:
            sys.exit(f'{name}: not a PFB segment at byte {i}')
        kind = data[i + 1]
        if kind == 3:
            return segs
        if i + 6 > len(data):
            sys.exit(f'{name}: truncated segment header')
        n = int.from_bytes(data[i + 2:i + 6], 'little')
        segs.append((kind, data[i + 6:i + 6 + n]))
        i += 6 + n


ENCODING = re.compile(rb'/Encoding 256 array\n.*?readonly def\n', re.S)


def convert(path):
    data = open(path, 'rb').read()
    segs = pfb_segments(data, path)
    if [k for k, _ in segs] != [1, 2, 1]:
        sys.exit(f'{path}: expected clear, binary, clear segments')
    head = segs[0][1]
    head, n = ENCODING.subn(b'/Encoding StandardEncoding def\n', head, count=1)
    if n != 1:
        sys.exit(f'{path}: no built-in Encoding found')
    m = re.search(rb'/FontName\s*/([A-Za-z0-9-]+)', head)
    if not m:
        sys.exit(f'{path}: no FontName')
    return m.group(1).decode('ascii'), head + segs[1][1] + segs[2][1]


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/texmf/fonts/type1/public/tex-gyre'
    res = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'Resource')
    out = os.path.join(res, 'Font')
    os.makedirs(out, exist_ok=True)
    for f in FILES:
        name, body = convert(os.path.join(src, f + '.pfb'))
        with open(os.path.join(out, name), 'wb') as fp:
            fp.write(body)
        print(f'{f}.pfb -> Font/{name}')
    shutil.copyfile(LICENCE_SOURCE, os.path.join(out, LICENCE_NAME))


if __name__ == '__main__':
    main()
