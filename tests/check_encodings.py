#!/usr/bin/env python3
"""Checks the encoding vectors and the glyph list that qm builds at start-up:
each vector equals its list in tools/known_encodings.txt (the tables the
library knows), and, where python3-fonttools is installed, the tables it
publishes. Also checks that tools/make_encoding_files.py writes exactly the
committed files.

    check_encodings.py QM SOURCE_DIR
"""
import filecmp
import os
import subprocess
import sys
import tempfile

qm, source = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(source, 'tools'))
from make_known_encodings import read_source  # noqa: E402
from make_encoding_files import pdfdoc  # noqa: E402

failures = []


def check(what, got, want):
    if got != want:
        diff = [i for i in range(max(len(got), len(want)))
                if i >= len(got) or i >= len(want) or got[i] != want[i]]
        failures.append('%s differs at %s' % (what, diff[:8]))


def run_qm(program):
    with tempfile.NamedTemporaryFile('w', suffix='.ps', delete=False) as f:
        f.write(program)
    try:
        out = subprocess.run([qm, '-q', '-dNODISPLAY', '-dBATCH', '-dNOPAUSE', f.name],
                             capture_output=True, text=True, timeout=120)
    finally:
        os.unlink(f.name)
    if out.returncode != 0 or out.stderr:
        sys.exit('qm failed: %s%s' % (out.stdout[-400:], out.stderr[-400:]))
    return out.stdout.splitlines()


known = dict(read_source(os.path.join(source, 'tools', 'known_encodings.txt')))
names = ['StandardEncoding', 'ISOLatin1Encoding', 'SymbolEncoding', 'DingbatsEncoding',
         'WinAnsiEncoding', 'MacRomanEncoding', 'MacExpertEncoding', 'MacGlyphEncoding',
         'CFFStandardStrings', 'PDFDocEncoding']
program = ''.join('(#%s) = /%s findencoding { = } forall\n' % (n, n) for n in names)
program += '(#AGL) = AdobeGlyphList { exch =only ( ) print = } forall\n'
program += '(#Wingdings) = /Wingdings /Encoding findresource { = } forall\n'
got, cur = {}, None
for line in run_qm(program):
    if line.startswith('#'):
        cur = line[1:]
        got[cur] = []
    else:
        got[cur].append(line)

for n in names[:-1]:
    check(n + ' against the known tables', got[n], known[n])
check('PDFDocEncoding', got['PDFDocEncoding'], pdfdoc(known['ISOLatin1Encoding']))
with open(os.path.join(source, 'tools', 'wingdings.txt')) as f:
    wing = [w for row in f for w in row.split('#', 1)[0].split()]
check('Wingdings', got['Wingdings'],
      ['.notdef'] * 9 + ['space'] + ['.notdef'] * 22 + wing[:95] + ['.notdef'] + wing[95:])
agl = dict(line.split() for line in got['AGL'])

try:
    sys.path.insert(0, '/usr/lib/python3/dist-packages')
    from fontTools import agl as ft_agl
    from fontTools.cffLib import cffStandardStrings
    from fontTools.encodings.MacRoman import MacRoman
    from fontTools.encodings.StandardEncoding import StandardEncoding
    from fontTools.ttLib.standardGlyphOrder import standardGlyphOrder
except ImportError:
    ft_agl = None
if ft_agl:
    check('StandardEncoding against fonttools', got['StandardEncoding'], list(StandardEncoding))
    # fonttools gives the full Macintosh character set; the PDF vector has
    # .notdef for the control codes and the mathematical glyphs, and space
    # (not nbspace) at 202. Every other name agrees.
    mro = got['MacRomanEncoding']
    check('MacRomanEncoding against fonttools',
          [n for c, n in enumerate(mro) if c >= 32 and c != 202 and n != '.notdef'],
          [MacRoman[c] for c, n in enumerate(mro) if c >= 32 and c != 202 and n != '.notdef'])
    # The third Macintosh glyph is named CR here.
    check('MacGlyphEncoding against fonttools', got['MacGlyphEncoding'],
          standardGlyphOrder[:2] + ['CR'] + standardGlyphOrder[3:])
    check('CFFStandardStrings against fonttools', got['CFFStandardStrings'],
          list(cffStandardStrings[:379]))
    want = {n: str(v[0]) for n, v in ft_agl.LEGACY_AGL2UV.items() if len(v) == 1}
    check('AdobeGlyphList against fonttools', sorted(agl.items()), sorted(want.items()))
else:
    print('python3-fonttools is not installed: the comparisons with it are skipped')

with tempfile.TemporaryDirectory() as d:
    subprocess.run([sys.executable, os.path.join(source, 'tools', 'make_encoding_files.py'),
                    os.path.join(source, 'tools'), d], check=True)
    for sub in ('Init', 'Encoding'):
        for name in sorted(os.listdir(os.path.join(d, sub))):
            if not filecmp.cmp(os.path.join(d, sub, name),
                               os.path.join(source, 'Resource', sub, name), shallow=False):
                failures.append('Resource/%s/%s is not what the generator writes' % (sub, name))

for f in failures:
    print('FAIL', f)
sys.exit(1 if failures else 0)
