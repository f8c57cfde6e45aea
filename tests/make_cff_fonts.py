#!/usr/bin/python3
"""Writes the CFF test fonts into the folder given: "Sq.cff", a bare CFF font
set with glyphs .notdef, A, B and C (A a 500 x 500 square) and the Private
values the parser tests check; "CidSq.cff", a CID-keyed font set (ROS Adobe
Identity 0) of four glyphs with two FDArray entries (defaultWidthX 500 and
501) chosen by an FDSelect of format 3: glyphs 0 and 1 FD 0, 2 and 3 FD 1;
"Sq.otf", an OpenType font ("OTTO") whose CFF table is the font of
"Sq.cff"; "CidSq.otf", an OpenType font whose CFF table is "CidSq.cff";
"CidSq1.cff", the CID-keyed set with one FDArray entry;
"Big.cff", the square font with 200 glyphs more (a set of several 1024-byte
blocks); "Hand.cff", written byte by byte: a font "Hand" with the DICT real
1e-3 (nibbles 1 c 3 f) as ItalicAngle, BlueValues -20 20 400 20 as deltas,
a custom Encoding of format 0 coding glyphs 1 to 3 (A, B, C) at 65 to 67,
and a second font whose name starts with a 0 byte (deleted); "Expert.cff",
the same with the predefined Expert charset and Expert encoding."""
import struct
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.misc.psCharStrings import T2CharString  # noqa: E402
from fontTools.cffLib import FDArrayIndex, FDSelect, FontDict, PrivateDict  # noqa: E402


def square(size, width=None):
    prog = [] if width is None else [width]
    prog += [0, 0, "rmoveto", size, "hlineto", size, "vlineto", -size, "hlineto", "endchar"]
    return T2CharString(program=prog)


def sq_font():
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
    return fb


def bare_cff():
    fb = sq_font()
    return fb.font["CFF "].compile(fb.font)


def otto_file(path):
    fb = sq_font()
    fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (600, 0), "B": (500, 0), "C": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Sq", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def big_cff():
    fb = FontBuilder(1000, isTTF=False)
    extra = ["g%03d" % i for i in range(200)]
    order = [".notdef", "A"] + extra
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A"})
    charstrings = {".notdef": T2CharString(program=["endchar"]), "A": square(500, 600)}
    for i, name in enumerate(extra):
        charstrings[name] = square(10 + i, 600)
    fb.setupCFF("Big", {}, charstrings, {"BlueValues": [0, 0]})
    return fb.font["CFF "].compile(fb.font)


def index(items):
    """A CFF INDEX with 4-byte offsets."""
    if not items:
        return b"\0\0"
    out = struct.pack(">HBI", len(items), 4, 1)
    off = 1
    for it in items:
        off += len(it)
        out += struct.pack(">I", off)
    return out + b"".join(items)


def num(v):
    return b"\x1d" + struct.pack(">i", v)


def hand_cff(expert=False):
    def n2(v):
        return bytes([v + 139])
    glyph = b"".join([n2(0), n2(0), b"\x15", b"\xf8\x88", b"\x06", b"\xf8\x88", b"\x07",
                      b"\xfc\x88", b"\x06", b"\x0e"])
    charstrings = [b"\x0e", glyph, glyph, glyph]
    private = num(-20) + num(20) + num(400) + num(20) + b"\x06" + num(600) + b"\x14"
    header = b"\x01\x00\x04\x04"
    names = index([b"Hand", b"\0Del"])
    strings = index([])
    gsubrs = index([])
    def top(offs):
        charset, encoding, chars, priv = offs
        return (b"\x1e\x1c\x3f" + b"\x0c\x02" + num(charset) + b"\x0f" + num(encoding) + b"\x10" +
                num(chars) + b"\x11" + num(len(private)) + num(priv) + b"\x12")
    tops_len = len(index([top((0, 0, 0, 0)), top((0, 0, 0, 0))]))
    base = len(header) + len(names) + tops_len + len(strings) + len(gsubrs)
    charset = b"" if expert else b"\x00" + struct.pack(">HHH", 34, 35, 36)
    encoding = b"" if expert else b"\x00\x03" + bytes([65, 66, 67])
    chars = index(charstrings)
    offs = (1 if expert else base, 1 if expert else base + len(charset),
            base + len(charset) + len(encoding), base + len(charset) + len(encoding) + len(chars))
    tops = index([top(offs), top(offs)])
    assert len(tops) == tops_len
    return header + names + tops + strings + gsubrs + charset + encoding + chars + private


def cid_builder(fds=2):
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
    for i in range(fds):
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
    select.gidArray = [0, 0, 1, 1] if fds == 2 else [0, 0, 0, 0]
    top.FDSelect = select
    for i, name in enumerate(order):
        top.CharStrings[name].private = privates[select.gidArray[i]]
    return fb


def cid_cff(fds=2):
    fb = cid_builder(fds)
    return fb.font["CFF "].compile(fb.font)


def cid_otto_file(path):
    fb = cid_builder()
    fb.setupCharacterMap({0x41: "cid00001", 0x42: "cid00002"})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "cid00001": (500, 0), "cid00002": (501, 0),
                               "cid00003": (501, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "CidSq", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


def main():
    out = sys.argv[1]
    with open(out + "/Sq.cff", "wb") as f:
        f.write(bare_cff())
    with open(out + "/CidSq.cff", "wb") as f:
        f.write(cid_cff())
    otto_file(out + "/Sq.otf")
    cid_otto_file(out + "/CidSq.otf")
    for name, data in (("CidSq1.cff", cid_cff(1)), ("Big.cff", big_cff()), ("Hand.cff", hand_cff()),
                       ("Expert.cff", hand_cff(True))):
        with open(out + "/" + name, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
