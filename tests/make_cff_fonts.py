#!/usr/bin/python3
"""Writes the CFF test fonts into the folder given: "Sq.cff", a bare CFF font
set with glyphs .notdef, A, B and C (A a 500 x 500 square) and the Private
values the parser tests check."""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.misc.psCharStrings import T2CharString  # noqa: E402


def square(size, width=None):
    prog = [] if width is None else [width]
    prog += [0, 0, "rmoveto", size, "hlineto", size, "vlineto", -size, "hlineto", "endchar"]
    return T2CharString(program=prog)


def bare_cff():
    fb = FontBuilder(1000, isTTF=False)
    order = [".notdef", "A", "B", "C"]
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x43: "C"})
    charstrings = {
        ".notdef": T2CharString(program=["endchar"]),
        "A": square(500, 600 - 300),
        "B": square(200),
        "C": square(100),
    }
    private = {"BlueValues": [-20, 0, 400, 420], "defaultWidthX": 500, "nominalWidthX": 300,
               "StdVW": 80}
    fb.setupCFF("Sq", {"FullName": "Sq Test", "Weight": "Regular"}, charstrings, private)
    top = fb.font["CFF "].cff.topDictIndex[0]
    top.FontBBox = [0, 0, 500, 500]
    return fb.font["CFF "].compile(fb.font)


def main():
    out = sys.argv[1]
    with open(out + "/Sq.cff", "wb") as f:
        f.write(bare_cff())


if __name__ == "__main__":
    main()
