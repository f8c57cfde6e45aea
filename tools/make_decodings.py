#!/usr/bin/env python3
"""Writes the Decoding resources from tools/glyphlist.txt,
tools/known_encodings.txt and tools/wingdings.txt:

    make_decodings.py TOOLS_DIR RESOURCE_DIR

RESOURCE_DIR receives in Decoding/:
- Unicode: glyph names to Unicode values (the glyph list);
- Latin1: glyph names to their Latin-1 codes (the glyph list's names of the
  values 0 to 255);
- StandardEncoding: glyph names to their StandardEncoding codes;
- FCO_Symbol, FCO_Dingbats, FCO_Wingdings: the names of SymbolEncoding,
  DingbatsEncoding and the Wingdings encoding to U+F000 plus their code
  (space to U+0020), the private-use values symbol fonts map their glyphs to.
Unicode and the FCO_ ones are token lists, which the ParseDecoding procedure
set reads (the resource name, the count of names, then lines of a code in
radix 16 and the names that map to it); Latin1 and StandardEncoding are
dictionaries. The font server's glyphs of disk fonts go through them when the
server does not know a name itself.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_known_encodings import read_source  # noqa: E402

GENERATED = '% Written by tools/make_decodings.py; do not edit.\n'


def read_glyph_list(path):
    names = {}
    with open(path, encoding='ascii') as f:
        for line in f:
            line = line.split('#', 1)[0].split()
            if line:
                names[line[0]] = int(line[1], 16)
    return names


def read_wingdings(path):
    """The Wingdings names of codes 32 to 126 and 128 to 255, as a vector."""
    with open(path, encoding='ascii') as f:
        names = [n for row in f for n in row.split('#', 1)[0].split()]
    if len(names) != 223:
        sys.exit('Wingdings needs 223 names, not %d' % len(names))
    vec = ['.notdef'] * 256
    vec[32:127] = names[:95]
    vec[128:256] = names[95:]
    return vec


def token_list(name, names, what):
    """A token-list resource of the mapping glyph name -> code."""
    by_code = {}
    for n, code in names.items():
        by_code.setdefault(code, []).append(n)
    out = ['%!PS', GENERATED.rstrip('\n'),
           '%% %s: %d names on %d values.' % (what, len(names), len(by_code)),
           '/%s %d /ParseDecoding /ProcSet findresource /Parse get exec' % (name, len(names))]
    for code in sorted(by_code):
        out.append('16#%04X %s' % (code, ' '.join('/' + n for n in sorted(by_code[code]))))
    return '\n'.join(out) + '\n'


def dictionary(name, names, what):
    """A dictionary resource of the mapping glyph name -> code."""
    out = ['%!PS', GENERATED.rstrip('\n'),
           '%% %s: %d names on %d codes.' % (what, len(names), len(set(names.values()))),
           '/%s %d dict begin' % (name, len(names))]
    for n, code in sorted(names.items(), key=lambda nc: (nc[1], nc[0])):
        out.append('/%s %d def' % (n, code))
    out.append('currentdict end readonly /Decoding defineresource pop')
    return '\n'.join(out) + '\n'


def private_use(vec):
    """Names of a symbol encoding to U+F000 + code; space to U+0020."""
    names = {}
    for code, n in enumerate(vec):
        if n == '.notdef' or n in names:
            continue
        names[n] = 0x20 if n == 'space' else 0xF000 + code
    return names


def main():
    tools, resources = sys.argv[1], sys.argv[2]
    glyphs = read_glyph_list(os.path.join(tools, 'glyphlist.txt'))
    enc = dict(read_source(os.path.join(tools, 'known_encodings.txt')))
    std = {}
    for code, n in enumerate(enc['StandardEncoding']):
        std.setdefault(n, code)
    files = {
        'Unicode': token_list('Unicode', glyphs, 'Unicode values of the glyph list'),
        'Latin1': dictionary('Latin1', {n: c for n, c in glyphs.items() if c < 256},
                             'the Latin-1 codes of the glyph list'),
        'StandardEncoding': dictionary('StandardEncoding', std, 'StandardEncoding codes'),
        'FCO_Symbol': token_list('FCO_Symbol', private_use(enc['SymbolEncoding']),
                                 'SymbolEncoding on U+F000 + code'),
        'FCO_Dingbats': token_list('FCO_Dingbats', private_use(enc['DingbatsEncoding']),
                                   'DingbatsEncoding on U+F000 + code'),
        'FCO_Wingdings': token_list('FCO_Wingdings',
                                    private_use(read_wingdings(os.path.join(tools, 'wingdings.txt'))),
                                    'the Wingdings encoding on U+F000 + code'),
    }
    out = os.path.join(resources, 'Decoding')
    os.makedirs(out, exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(out, name), 'w', encoding='ascii', newline='\n') as f:
            f.write(text)


if __name__ == '__main__':
    main()
