"""Writes postalias into Resource/Init/qm_ttf.ps (between the lines
"% BEGIN postalias" and "% END postalias"): for every Unicode value that
several names of tools/glyphlist.txt share, the pairs of its first name
(in the list's order) with each of the others. The TrueType loader makes a
font's glyph known under the other name of a pair when it has only one.

    python3 tools/make_postalias.py
"""
import os
import re
from collections import defaultdict

here = os.path.dirname(os.path.abspath(__file__))
names = defaultdict(list)
with open(os.path.join(here, 'glyphlist.txt')) as f:
    for line in f:
        if line.startswith('#') or not line.strip():
            continue
        name, code = line.split()
        names[code].append(name)
pairs = [(v[0], other) for _, v in sorted(names.items()) if len(v) > 1 for other in v[1:]]
lines = ['/postalias [']
row = ''
for a, b in pairs:
    item = ' [/%s /%s]' % (a, b)
    if len(row) + len(item) > 96:
        lines.append(row)
        row = ''
    row += item
lines.append(row)
lines.append('] readonly def')
path = os.path.join(here, '..', 'Resource', 'Init', 'qm_ttf.ps')
text = open(path).read()
block = ('%% BEGIN postalias (tools/make_postalias.py: %d pairs)\n%s\n%% END postalias\n' %
         (len(pairs), '\n'.join(lines)))
text, n = re.subn(r'% BEGIN postalias.*?% END postalias\n', lambda m: block, text, flags=re.S)
if n != 1:
    raise SystemExit('qm_ttf.ps has no postalias block')
open(path, 'w').write(text)
print(len(pairs), 'pairs')
