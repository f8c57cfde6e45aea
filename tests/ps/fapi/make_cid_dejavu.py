#!/usr/bin/python3
"""Writes "DvCid.cff" into the folder given: a CID-keyed CFF font set (ROS
Adobe Identity 0, 1000 units per em) whose CIDs 1 to 6 are the outlines of
DejaVu Sans "I", "A", "g", "O", "@" and "&" (scaled from its 2048 units,
quadratic curves made cubic). Two FDArray members: CIDs 0 to 3 use FD 0,
CIDs 4 to 6 FD 1, whose charstrings give no width (its defaultWidthX 700
is their advance)."""
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict, PrivateDict  # noqa: E402
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.misc.psCharStrings import T2CharString  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.pens.transformPen import TransformPen  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

CHARS = "IAgO@&"
FD1_FROM = 4
DEFAULT1 = 700


def main():
    dv = TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    glyphs, cmap, hmtx = dv.getGlyphSet(), dv.getBestCmap(), dv["hmtx"]
    k = 1000 / dv["head"].unitsPerEm
    order = [".notdef"] + ["cid%05d" % (i + 1) for i in range(len(CHARS))]
    charstrings = {".notdef": T2CharString(program=["endchar"])}
    for i, ch in enumerate(CHARS):
        name = cmap[ord(ch)]
        cid = i + 1
        width = None if cid >= FD1_FROM else round(hmtx[name][0] * k)
        pen = T2CharStringPen(width, None)
        glyphs[name].draw(TransformPen(pen, (k, 0, 0, k, 0, 0)))
        charstrings[order[cid]] = pen.getCharString()
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCFF("DvCid", {}, charstrings, {"BlueValues": [0, 0]})
    top = fb.font["CFF "].cff.topDictIndex[0]
    top.ROS = ("Adobe", "Identity", 0)
    top.CIDCount = len(order)
    top.FontBBox = [-100, -250, 1000, 800]
    fdarray = FDArrayIndex()
    privates = []
    for i in range(2):
        fd = FontDict()
        fd.rawDict = {}
        fd.setCFF2(False)
        private = PrivateDict()
        private.BlueValues = [0, 0]
        private.defaultWidthX = DEFAULT1 if i else 0
        private.nominalWidthX = 0
        fd.Private = private
        fd.FontName = "DvCid-%d" % i
        fdarray.append(fd)
        privates.append(private)
    top.FDArray = fdarray
    select = FDSelect()
    select.format = 3
    select.gidArray = [0 if g < FD1_FROM else 1 for g in range(len(order))]
    top.FDSelect = select
    for i, name in enumerate(order):
        top.CharStrings[name].private = privates[select.gidArray[i]]
    with open(sys.argv[1] + "/DvCid.cff", "wb") as f:
        f.write(fb.font["CFF "].compile(fb.font))


if __name__ == "__main__":
    main()
