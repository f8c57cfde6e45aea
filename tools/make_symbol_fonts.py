#!/usr/bin/env python3
"""Makes the ROM fonts behind the names Symbol and ZapfDingbats from
FreeSerif (Debian's fonts-freefont-otf) with fontforge:

    fontforge -lang=py -script tools/make_symbol_fonts.py [FREEFONT_DIR]

Each glyph of the Symbol and Dingbats encodings (tools/known_encodings.txt)
is taken from FreeSerif by its Unicode value (FreeSans when FreeSerif lacks
it), named as the encoding names it and put at its code; the fonts are
written as Type 1 programs to Resource/Font/QuillSymbol and
Resource/Font/QuillDingbats (clear text, binary eexec section, trailer),
their Encoding being the built-in SymbolEncoding or DingbatsEncoding. The
licence of the glyphs is copied beside them. Run once by a developer; the
output is committed, so the build needs neither fontforge nor FreeFont.
"""
import os
import re
import shutil
import sys
import tempfile

import fontforge

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
from make_known_encodings import read_source  # noqa: E402
from make_rom_fonts import pfb_segments  # noqa: E402

# Symbol glyphs that the glyph list places in the private-use area, and the
# two that FreeSerif lacks, with the characters that draw them.
SYMBOL_UNICODE = {
    'radicalex': 0x203E, 'arrowvertex': 0x2502, 'arrowhorizex': 0x2500,
    'registerserif': 0x00AE, 'copyrightserif': 0x00A9, 'trademarkserif': 0x2122,
    'registersans': 0x00AE, 'copyrightsans': 0x00A9, 'trademarksans': 0x2122,
    'parenlefttp': 0x239B, 'parenleftex': 0x239C, 'parenleftbt': 0x239D,
    'bracketlefttp': 0x23A1, 'bracketleftex': 0x23A2, 'bracketleftbt': 0x23A3,
    'bracelefttp': 0x23A7, 'braceleftmid': 0x23A8, 'braceleftbt': 0x23A9,
    'braceex': 0x23AA, 'integraltp': 0x2320, 'integralex': 0x23AE,
    'integralbt': 0x2321, 'parenrighttp': 0x239E, 'parenrightex': 0x239F,
    'parenrightbt': 0x23A0, 'bracketrighttp': 0x23A4, 'bracketrightex': 0x23A5,
    'bracketrightbt': 0x23A6, 'bracerighttp': 0x23AB, 'bracerightmid': 0x23AC,
    'bracerightbt': 0x23AD, 'apple': 0xF8FF,
}

# Dingbats codes whose character lies outside the Dingbats block (the block
# follows the codes, U+2700 + code - 32 below 128 and U+2700 + code - 64
# above, apart from these).
DINGBATS_MOVED = {
    0x25: 0x260E, 0x2A: 0x261B, 0x2B: 0x261E, 0x48: 0x2605, 0x6C: 0x25CF,
    0x6E: 0x25A0, 0x73: 0x25B2, 0x74: 0x25BC, 0x75: 0x25C6, 0x77: 0x25D7,
    0xA8: 0x2663, 0xA9: 0x2666, 0xAA: 0x2665, 0xAB: 0x2660, 0xD5: 0x2192,
    0xD6: 0x2194, 0xD7: 0x2195,
}
for _c in range(0xAC, 0xB6):
    DINGBATS_MOVED[_c] = 0x2460 + _c - 0xAC


def glyph_list():
    agl = {}
    with open(os.path.join(TOOLS, 'glyphlist.txt'), encoding='ascii') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            name, code = line.split()
            agl[name] = int(code, 16)
    return agl


def symbol_unicode(code, name, agl):
    return SYMBOL_UNICODE.get(name, agl.get(name))


def dingbats_unicode(code, name, agl):
    if name == 'space':
        return 0x20
    return DINGBATS_MOVED.get(code, 0x2700 + code - (0x20 if code < 0x80 else 0x40))


def build(fontname, family, vector, unicode_of, encoding_name, sources, outdir):
    agl = glyph_list()
    font = fontforge.font()
    font.encoding = 'Custom'
    font.em = 1000
    font.fontname, font.familyname, font.fullname = fontname, family, family
    font.weight = 'Medium'
    font.copyright = ('Glyphs from GNU FreeFont (FreeSerif), GPL with the font '
                      'exception; see COPYING.freefont.')
    font.createChar(-1, '.notdef').width = 250
    missing = []
    for code, name in enumerate(vector):
        if name == '.notdef' or name in font:
            continue
        u = unicode_of(code, name, agl)
        for src in sources:
            if u is not None and u in src:
                break
        else:
            missing.append(name)
            continue
        src.selection.select(('unicode',), u)
        width = next(iter(src.selection.byGlyphs)).width
        src.copy()
        g = font.createChar(code, name)
        font.selection.select(g)
        font.paste()
        g = font[name]
        g.glyphname, g.unicode = name, -1
        # An empty glyph (space) is written only when it has a width of its own.
        g.width = width
    with tempfile.TemporaryDirectory() as tmp:
        pfb = os.path.join(tmp, fontname + '.pfb')
        font.generate(pfb)
        segs = pfb_segments(open(pfb, 'rb').read(), pfb)
    head = segs[0][1]
    head, n = re.subn(rb'/Encoding .*?(readonly )?def\n',
                      b'/Encoding ' + encoding_name.encode() + b' def\n', head, count=1, flags=re.S)
    if n != 1:
        sys.exit(f'{fontname}: no Encoding in the generated font')
    with open(os.path.join(outdir, fontname), 'wb') as fp:
        fp.write(head + b''.join(s for _, s in segs[1:]))
    print(f'{fontname}: {sum(1 for _ in font.glyphs()) - 1} glyphs; missing: {" ".join(missing) or "none"}')


def main():
    src_dir = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/fonts/opentype/freefont'
    outdir = os.path.join(TOOLS, '..', 'Resource', 'Font')
    os.makedirs(outdir, exist_ok=True)
    sources = [fontforge.open(os.path.join(src_dir, f)) for f in ('FreeSerif.otf', 'FreeSans.otf')]
    encodings = dict(read_source(os.path.join(TOOLS, 'known_encodings.txt')))
    build('QuillSymbol', 'Quill Symbol', encodings['SymbolEncoding'], symbol_unicode,
          'SymbolEncoding', sources, outdir)
    build('QuillDingbats', 'Quill Dingbats', encodings['DingbatsEncoding'], dingbats_unicode,
          'DingbatsEncoding', sources, outdir)
    shutil.copyfile('/usr/share/doc/fonts-freefont-otf/copyright',
                    os.path.join(outdir, 'COPYING.freefont'))


if __name__ == '__main__':
    main()
