#!/usr/bin/env python3
"""Writes the Decoding resource Unicode from tools/glyphlist.txt:

    make_decodings.py TOOLS_DIR RESOURCE_DIR

RESOURCE_DIR receives Decoding/Unicode: glyph names to Unicode values, in
the token-list form the ParseDecoding procedure set reads (the resource
name, the count of names, then lines of a code in radix 16 and the names
that map to it). The font server's glyphs of disk fonts go through it when
the server does not know a name itself.
"""
import os
import sys

GENERATED = '% Written by tools/make_decodings.py; do not edit.\n'


def read_glyph_list(path):
    names = {}
    with open(path, encoding='ascii') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if line:
                names[line[0]] = int(line[1], 16)
    return names


def main():
    tools, resources = sys.argv[1], sys.argv[2]
    names = read_glyph_list(os.path.join(tools, 'glyphlist.txt'))
    by_code = {}
    for name, code in names.items():
        by_code.setdefault(code, []).append(name)
    out = os.path.join(resources, 'Decoding')
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'Unicode'), 'w', encoding='ascii', newline='\n') as f:
        f.write('%!PS\n' + GENERATED)
        f.write('%% %d names on %d Unicode values.\n' % (len(names), len(by_code)))
        f.write('/Unicode %d /ParseDecoding /ProcSet findresource /Parse get exec\n' % len(names))
        for code in sorted(by_code):
            f.write('16#%04X %s\n' % (code, ' '.join('/' + n for n in sorted(by_code[code]))))


if __name__ == '__main__':
    main()
