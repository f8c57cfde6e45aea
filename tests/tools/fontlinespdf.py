#!/usr/bin/env python3
"""Writes a letter page of N lines of text whose content stream (Flate)
selects an embedded font first at line N/2; the other lines are in
Helvetica, not embedded.

    fontlinespdf.py OUT.pdf N t1|tt

t1: TeX Gyre Termes as a Type 1 FontFile; tt: DejaVu Sans as a TrueType
FontFile2. Every line sets its colour under a translation and draws a TJ
array of numbers, so that bytes read from the wrong place show as split or
glued numbers and operators.
"""
import random
import re
import struct
import sys
import zlib

import pikepdf

out, n, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
p = pikepdf.new()
p.add_blank_page(page_size=(612, 792))
pg = p.pages[0]
if kind == 't1':
    d = open('/usr/share/texmf/fonts/type1/public/tex-gyre/qtmr.pfb', 'rb').read()
    segs, i = [], 0
    while d[i] == 0x80 and d[i + 1] != 3:
        k = struct.unpack('<I', d[i + 2:i + 6])[0]
        segs.append(d[i + 6:i + 6 + k])
        i += 6 + k
    ff = pikepdf.Stream(p, zlib.compress(segs[0] + segs[1]))
    ff.Length1, ff.Length2, ff.Length3 = len(segs[0]), len(segs[1]), 0
    name = re.search(rb'/FontName\s*/(\S+)', segs[0]).group(1).decode()
    key, sub = 'FontFile', 'Type1'
else:
    d = open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 'rb').read()
    ff = pikepdf.Stream(p, zlib.compress(d))
    ff.Length1 = len(d)
    name, key, sub = 'DejaVuSans', 'FontFile2', 'TrueType'
ff.Filter = pikepdf.Name.FlateDecode
fd = pikepdf.Dictionary(Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name('/' + name), Flags=34,
                        FontBBox=[0, -200, 1000, 900], ItalicAngle=0, Ascent=700, Descent=-200,
                        CapHeight=660, StemV=80)
fd[pikepdf.Name('/' + key)] = ff
emb = pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name('/' + sub),
                         BaseFont=pikepdf.Name('/' + name), FirstChar=32, LastChar=126, Widths=[600] * 95,
                         FontDescriptor=p.make_indirect(fd))
hel = pikepdf.Dictionary(Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name.Helvetica)
pg.Resources = pikepdf.Dictionary(Font=pikepdf.Dictionary(F1=p.make_indirect(hel), F2=p.make_indirect(emb)))
random.seed(5)
r = random.randint
lines = []
for i in range(n):
    y = 760 - (i % 60) * 12
    x = random.uniform(50, 500)
    f = b'/F2' if i == n // 2 else b'/F1'
    lines.append(b"1 0 0 1 %.3f %d.%03d cm\n0 0 0 rg 0 0 0 RG\n1 0 0 1 -%.3f -%d.%03d cm\nBT\n%s 10 Tf %.3f %d.298 Td "
                 b"[(%d)-%d(%d)%d(ab)]TJ\nET\n" % (x, y, r(0, 999), x, y, r(0, 999), f, x, y, r(0, 99999),
                                                    r(0, 999), r(0, 9999), r(0, 99)))
cs = pikepdf.Stream(p, zlib.compress(b"".join(lines)))
cs.Filter = pikepdf.Name.FlateDecode
pg.Contents = cs
p.save(out, compress_streams=False)
