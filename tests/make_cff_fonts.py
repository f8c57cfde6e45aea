#!/usr/bin/python3
"""Writes the CFF test fonts into the folder given: "Sq.cff", a bare CFF font
set with glyphs .notdef, A, B and C (A a 500 x 500 square) and the Private
values the parser tests check; "CidSq.cff", a CID-keyed font set (ROS Adobe
Identity 0) of four glyphs with two FDArray entries (defaultWidthX 500 and
501) chosen by an FDSelect of format 3: glyphs 0 and 1 FD 0, 2 and 3 FD 1."""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.misc.psCharStrings import T2CharString  # noqa: E402
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict, PrivateDict  # noqa: E402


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


def cid_cff():
    fb = FontBuilder(1000, isTTF=False)
    order = [".notdef", "cid00001", "cid00002", "cid00003"]
    fb.setupGlyphOrder(order)
    charstrings = {".notdef": T2CharString(program=["endchar"]), "cid00001": square(500),
                   "cid00002": square(200), "cid00003": square(100)}
    fb.setupCFF("CidSq", {}, charstrings, {"BlueValues": [0, 0]})
    top = fb.font["CFF "].cff.topDictIndex[0]
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = 4
    fdarray = FDArrayIndex()
    privates = []
    for i in range(2):
        fd = FontDict()
        fd.rawDict = {}
        fd.setCFF2(False)
        private = PrivateDict()
        private.BlueValues = [0, 0]
        private.defaultWidthX = 500 + i
        private.nominalWidthX = 300
        fd.Private = private
        fd.FontName = "CidSq-%d" % i
        fdarray.append(fd)
        privates.append(private)
    top.FDArray = fdarray
    select = FDSelect()
    select.format = 3
    select.gidArray = [0, 0, 1, 1]
    top.FDSelect = select
    for i, name in enumerate(order):
        top.CharStrings[name].private = privates[select.gidArray[i]]
    return fb.font["CFF "].compile(fb.font)


def main():
    out = sys.argv[1]
    with open(out + "/Sq.cff", "wb") as f:
        f.write(bare_cff())
    with open(out + "/CidSq.cff", "wb") as f:
        f.write(cid_cff())


if __name__ == "__main__":
    main()
