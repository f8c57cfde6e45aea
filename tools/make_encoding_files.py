#!/usr/bin/env python3
"""Writes the encoding init files, the glyph list and the Wingdings encoding
resource from tools/known_encodings.txt, tools/glyphlist.txt and
tools/wingdings.txt:

    make_encoding_files.py TOOLS_DIR RESOURCE_DIR

RESOURCE_DIR receives Init/qm_*_e.ps, Init/qm_agl.ps and Encoding/Wingdings.
Each encoding file builds its vector the way the start-up expects: copies of
runs of an encoding loaded before it, then its own names.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_known_encodings import read_source  # noqa: E402

GENERATED = '% Written by tools/make_encoding_files.py; do not edit.\n'


def pdfdoc(iso):
    """PDFDocEncoding: ISOLatin1Encoding with the PDF changes."""
    vec = list(iso)
    vec[0:24] = ['.notdef'] * 24
    vec[24:32] = 'breve caron circumflex dotaccent hungarumlaut ogonek ring tilde'.split()
    vec[39], vec[45], vec[96] = 'quotesingle', 'hyphen', 'grave'
    vec[127] = '.notdef'
    vec[128:159] = ('bullet dagger daggerdbl ellipsis emdash endash florin fraction '
                    'guilsinglleft guilsinglright minus perthousand quotedblbase '
                    'quotedblleft quotedblright quoteleft quoteright quotesinglbase '
                    'trademark fi fl Lslash OE Scaron Ydieresis Zcaron dotlessi lslash '
                    'oe scaron zcaron').split()
    vec[159], vec[160], vec[173] = '.notdef', 'Euro', '.notdef'
    return vec


def aligned_runs(vec, src, least=8):
    """The runs of at least LEAST codes where VEC equals SRC code for code."""
    runs, c = [], 0
    while c < len(vec):
        e = c
        while e < len(vec) and e < len(src) and vec[e] == src[e]:
            e += 1
        if e - c >= least:
            runs.append((c, c, e - c))
            c = e
        else:
            c += 1
    return runs


def placed_runs(vec, src, code_runs):
    """Each run FIRST..LAST of SRC's codes found where it stands in VEC."""
    runs = []
    for first, last in code_runs:
        part = src[first:last + 1]
        at = next((i for i in range(len(vec) - len(part) + 1)
                   if vec[i:i + len(part)] == part), None)
        if at is None:
            sys.exit('run %d-%d is not in the vector' % (first, last))
        runs.append((at, first, len(part)))
    return sorted(runs)


def body(vec, source, runs):
    """The lines that push VEC's names: copied runs and names eight a line."""
    out, c = [], 0
    runs = list(runs)
    while c < len(vec):
        if runs and runs[0][0] == c:
            at, first, n = runs.pop(0)
            out.append('  %s %d %d getinterval aload pop\t%% %d-%d'
                       % (source, first, n, c, c + n - 1))
            c += n
            continue
        end = min(len(vec), c + 8 - c % 8, runs[0][0] if runs else len(vec))
        out.append('  ' + ' '.join('/' + n for n in vec[c:end]) + '\t% ' + str(c))
        c = end
    return out


def encoding_file(title, name, vec, index, source=None, runs=(), start_up=False,
                  define=True):
    out = ['%% %s' % title, GENERATED]
    if start_up:
        # Read-only array where VM is plentiful, else a packed array.
        out.append('/%s mark' % name)
        out += body(vec, source, runs)
        out.append('counttomark vmstatus exch pop exch pop 100000 ge')
        out.append(' { array astore readonly } { packedarray } ifelse')
        out.append('exch pop')
    else:
        out.append('.currentglobal true .setglobal')
        out.append('/%s mark' % name)
        out += body(vec, source, runs)
        out.append('counttomark packedarray exch pop')
    if index is not None:
        out.append('%d 1 index .registerencoding' % index)
    if define:
        out.append('2 copy def')
    out.append('.defineencoding')
    if not start_up:
        out.append('.setglobal')
    return '\n'.join(out) + '\n'


def glyph_list(path):
    out = ['% The glyph list: glyph names and their Unicode values.', GENERATED,
           '/AdobeGlyphList mark']
    line = []
    with open(path, encoding='ascii') as f:
        for row in f:
            row = row.split('#', 1)[0].split()
            if not row:
                continue
            line.append('/%s 16#%s' % (row[0], row[1]))
            if len(line) == 4:
                out.append(' '.join(line))
                line = []
    if line:
        out.append(' '.join(line))
    out.append('.dicttomark readonly def')
    return '\n'.join(out) + '\n'


def wingdings(path):
    with open(path, encoding='ascii') as f:
        names = [n for row in f for n in row.split('#', 1)[0].split()]
    if len(names) != 223:
        sys.exit('Wingdings needs 223 names, not %d' % len(names))
    vec = ['.notdef'] * 256
    vec[9] = 'space'
    vec[32:127] = names[:95]
    vec[128:256] = names[95:]
    out = ['%!PS-Adobe-3.0 Resource-Encoding', '%%Title: (Wingdings)',
           '% The Wingdings encoding.', GENERATED, '/Wingdings [']
    out += body(vec, None, [])
    out.append('] readonly /Encoding defineresource pop')
    return '\n'.join(out) + '\n'


def main():
    tools, resource = sys.argv[1], sys.argv[2]
    enc = dict(read_source(os.path.join(tools, 'known_encodings.txt')))
    std, iso, mro = enc['StandardEncoding'], enc['ISOLatin1Encoding'], enc['MacRomanEncoding']
    for name in ('StandardEncoding', 'ISOLatin1Encoding', 'SymbolEncoding',
                 'DingbatsEncoding', 'WinAnsiEncoding', 'MacRomanEncoding',
                 'MacExpertEncoding'):
        if len(enc[name]) != 256:
            sys.exit(name + ' needs 256 names')
    low_high = [(0, 0, 32), (128, 128, 32)]
    files = {
        'qm_std_e.ps': encoding_file('The standard Latin text encoding.',
                                     'StandardEncoding', std, 0, start_up=True),
        'qm_il1_e.ps': encoding_file('The ISO Latin-1 encoding.', 'ISOLatin1Encoding', iso, 1,
                                     'StandardEncoding', [(0, 0, 45), (46, 46, 82)],
                                     start_up=True),
        'qm_sym_e.ps': encoding_file('The Symbol encoding, loaded on first use.',
                                     'SymbolEncoding', enc['SymbolEncoding'], 2,
                                     'StandardEncoding', low_high, define=False),
        'qm_dbt_e.ps': encoding_file('The Dingbats encoding, loaded on first use.',
                                     'DingbatsEncoding', enc['DingbatsEncoding'], 3,
                                     'StandardEncoding', low_high, define=False),
        'qm_wan_e.ps': encoding_file('The Windows ANSI encoding.', 'WinAnsiEncoding',
                                     enc['WinAnsiEncoding'], 4, 'ISOLatin1Encoding',
                                     aligned_runs(enc['WinAnsiEncoding'], iso)),
        'qm_mro_e.ps': encoding_file('The Macintosh Roman encoding.', 'MacRomanEncoding',
                                     mro, 5, 'StandardEncoding', aligned_runs(mro, std)),
        'qm_mex_e.ps': encoding_file('The Macintosh expert encoding.', 'MacExpertEncoding',
                                     enc['MacExpertEncoding'], 6),
        'qm_mgl_e.ps': encoding_file(
            'The standard Macintosh glyph order.', 'MacGlyphEncoding',
            enc['MacGlyphEncoding'], 7, '/MacRomanEncoding .findencoding',
            placed_runs(enc['MacGlyphEncoding'], mro,
                        [(32, 126), (128, 172), (203, 214), (216, 239), (241, 247),
                         (249, 255)])),
        'qm_pdf_e.ps': encoding_file('The PDF document encoding.', 'PDFDocEncoding',
                                     pdfdoc(iso), None, 'ISOLatin1Encoding',
                                     aligned_runs(pdfdoc(iso), iso)),
        'qm_css_e.ps': encoding_file('The CFF standard strings.', 'CFFStandardStrings',
                                     enc['CFFStandardStrings'], 10),
        'qm_agl.ps': glyph_list(os.path.join(tools, 'glyphlist.txt')),
    }
    os.makedirs(os.path.join(resource, 'Init'), exist_ok=True)
    os.makedirs(os.path.join(resource, 'Encoding'), exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(resource, 'Init', name), 'w', encoding='ascii') as f:
            f.write(text)
    with open(os.path.join(resource, 'Encoding', 'Wingdings'), 'w', encoding='ascii') as f:
        f.write(wingdings(os.path.join(tools, 'wingdings.txt')))


if __name__ == '__main__':
    main()
