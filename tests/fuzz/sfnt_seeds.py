"""Writes the seeds of sfnt_fuzz into the directory given: fonts made by
tests/tools/sfnt.py (simple and composite glyphs, glyph programs, GSUB, a
collection, a loca longer than maxp), each behind the byte that picks how
the fuzzer cuts it into strings."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'tools'))
from sfnt import *  # noqa: E402,F403

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
sq = simple_glyph(square())
curve = simple_glyph([[(0, 0, True), (200, 400, False), (400, 0, True)], [(50, 50, False), (150, 50, False),
                                                                        (150, 150, False), (50, 150, False)]])
hinted = simple_glyph(square(), instructions=bytes([0xB0, 0x00, 0x2E, 0x30, 0x31]))  # MDAP, IUP
comp = composite_glyph([(1, 0, 0, 0x200), (2, 100, 0, 0)])
fonts = {
    'simple': sfnt(basic_font([b'', sq, curve])),
    'hinted': sfnt(basic_font([b'', hinted, sq], extra=[(b'prep', bytes([0xB0, 0x01, 0x85]))])),
    'composite': sfnt(basic_font([b'', sq, curve, comp], max_components=2)),
    'gsub_like': sfnt(basic_font([sq, sq]) + [(b'GSUB', bytes(32))]),
    'collection': ttc([basic_font([b'', sq]), basic_font([b'', curve])]),
}
for i, (name, data) in enumerate(fonts.items()):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([i]) + data)
