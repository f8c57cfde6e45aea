#!/usr/bin/python3
"""Writes a Type 1 font whose charstrings are outside eexec (binary, read
through RD) for the disk-font cases: make_diskfont.py OUT.

A paints a 300-unit square, B a 200-unit one, acute a 100-unit one high up
and Aacute is seac of A and acute; every glyph is 600 wide.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from t1charstrings import cs, encrypt  # noqa: E402


def square(x, y, s):
    return [x, y, "rmoveto", s, 0, "rlineto", 0, s, "rlineto", -s, 0, "rlineto", "closepath"]


glyphs = {
    ".notdef": cs(0, 600, "hsbw", "endchar"),
    "A": cs(0, 600, "hsbw", *square(100, 0, 300), "endchar"),
    "B": cs(0, 600, "hsbw", *square(100, 0, 200), "endchar"),
    "acute": cs(0, 600, "hsbw", *square(200, 500, 100), "endchar"),
    # seac: asb adx ady bchar achar (StandardEncoding A = 65, acute = 194).
    "Aacute": cs(0, 600, "hsbw", 0, 0, 0, 65, 194, "seac"),
}

out = bytearray(b"%!PS-AdobeFont-1.0: DiskT 001\n"
                b"12 dict begin\n/FontName /DiskT def /FontType 1 def /PaintType 0 def\n"
                b"/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n"
                b"/FontBBox {0 0 1000 1000} readonly def\n"
                b"/Encoding StandardEncoding def\n"
                b"/CharStrings " + str(len(glyphs)).encode() + b" dict def\n"
                b"/Private 8 dict def\nPrivate begin\n"
                b"/RD {string currentfile exch readstring pop} executeonly def\n"
                b"/ND {noaccess def} executeonly def\n"
                b"/NP {noaccess put} executeonly def\n"
                b"/lenIV 4 def /BlueValues [] def\n")
sub = encrypt(cs("return"))
out += b"/Subrs 1 array\ndup 0 %d RD " % len(sub) + sub + b" NP\nreadonly def\n"
out += b"CharStrings begin\n"
for name, g in glyphs.items():
    e = encrypt(g)
    out += b"/%s %d RD " % (name.encode(), len(e)) + e + b" ND\n"
out += (b"end\nend\nCharStrings readonly pop Private readonly pop\n"
        b"currentdict end\ndup /FontName get exch definefont pop\n")
open(sys.argv[1], "wb").write(bytes(out))
