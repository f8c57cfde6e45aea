#!/usr/bin/python3
"""Writes an OpenType CFF font ("OTTO") with the outlines, widths and names of
a Type 1 font: make_cff_font.py FONT.pfb OUT.otf. The glyphs are redrawn as
Type 2 charstrings by python3-fonttools, so the two fonts show the same
shapes through the two charstring interpreters."""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.recordingPen import RecordingPen  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.t1Lib import T1Font  # noqa: E402


def main():
    t1 = T1Font(sys.argv[1])
    t1.parse()
    glyphs = t1.getGlyphSet()
    order = [".notdef"] + sorted(n for n in glyphs.keys() if n != ".notdef")
    charstrings, metrics = {}, {}
    for name in order:
        rec = RecordingPen()
        g = glyphs[name]
        g.draw(rec)  # running the charstring sets its width
        width = int(round(g.width))
        pen = T2CharStringPen(width, glyphs)
        rec.replay(pen)
        charstrings[name] = pen.getCharString()
        metrics[name] = (width, 0)
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    cmap = {}
    enc = t1.font["Encoding"]
    for code, name in enumerate(enc):
        if name != ".notdef" and name in glyphs and 32 <= code < 127:
            cmap[code] = name
    fb.setupCharacterMap(cmap)
    fb.setupCFF(t1.font["FontName"], {"FullName": t1.font["FontName"]}, charstrings, {})
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": t1.font["FontName"], "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(sys.argv[2])


if __name__ == "__main__":
    main()
