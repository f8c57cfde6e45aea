#!/usr/bin/python3
"""Writes a small CIDFontType 0 resource file for the cases of this area.

make_cid0.py OUT binary|hex [fontmatrix|big|twice|bad]

CIDs 0 to 7 with FDBytes 1 and GDBytes 2; two FDArray members with Type 1
charstrings (lenIV -1), each with one Subr read through SubrMapOffset.
CID 0 is an empty glyph, CID 1 a 300-unit square (member 0), CID 2 a
200-unit square (member 1, called through its Subr), CIDs 3 and 4 copies of
CID 1, CID 5 has no glyph (its offset equals CID 6's), CIDs 6 and 7 copies
of CID 2. With "fontmatrix" the CIDFont has a FontMatrix and its members a
1/1000 one scaled by a million (which becomes the identity). With "big"
unused bytes come before the charstrings, so that the hex data fill two
strings and CID 1's charstring begins 5 bytes before the second. With
"twice" member 1's FontMatrix is twice the other's. With "bad" CID 3 calls
a Subr that does not exist and CID 4 runs rlineto with no operands.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from t1charstrings import cs  # noqa: E402


def square(side, width):
    return [0, width, "hsbw", 100, 100, "rmoveto", side, 0, "rlineto", 0, side, "rlineto",
            -side, 0, "rlineto", "closepath"]


def main():
    out, mode = sys.argv[1], sys.argv[2]
    with_matrix = len(sys.argv) > 3 and sys.argv[3] == "fontmatrix"
    big = len(sys.argv) > 3 and sys.argv[3] == "big"
    twice = len(sys.argv) > 3 and sys.argv[3] == "twice"
    bad = len(sys.argv) > 3 and sys.argv[3] == "bad"
    empty = cs(0, 500, "hsbw", "endchar")
    sq300 = cs(*square(300, 600), "endchar")
    # Member 1 draws its square in its Subr 0.
    subr = cs(100, 100, "rmoveto", 200, 0, "rlineto", 0, 200, "rlineto", -200, 0, "rlineto",
              "closepath", "return")
    sq200 = cs(0, 400, "hsbw", 0, "callsubr", "endchar")
    glyphs = [(0, empty), (0, sq300), (1, sq200), (0, sq300), (0, sq300), (0, b""), (1, sq200),
              (1, sq200)]
    if bad:
        glyphs[3] = (0, cs(0, 500, "hsbw", 99, "callsubr", "endchar"))
        glyphs[4] = (0, cs(0, 500, "hsbw", "rlineto", "endchar"))
    cidcount = len(glyphs)
    fdbytes, gdbytes, sdbytes = 1, 2, 2
    esize = fdbytes + gdbytes
    # Layout: CIDMap (cidcount + 1 entries), then the Subr maps and Subrs of
    # both members, then the charstrings.
    cidmap_len = (cidcount + 1) * esize
    subrmap0 = cidmap_len
    subrmap1 = subrmap0 + 2 * sdbytes
    subrs_at = subrmap1 + 2 * sdbytes
    data_subrs = b""
    # Member 0's Subr 0 is an empty "return"; member 1's draws.
    sub0 = cs("return")
    smap0 = subrs_at.to_bytes(sdbytes, "big") + (subrs_at + len(sub0)).to_bytes(sdbytes, "big")
    s1 = subrs_at + len(sub0)
    smap1 = s1.to_bytes(sdbytes, "big") + (s1 + len(subr)).to_bytes(sdbytes, "big")
    data_subrs = sub0 + subr
    pos = subrs_at + len(data_subrs)
    if big:
        pad = 65400 - 5 - len(empty) - pos
        data_subrs += bytes(pad)
        pos += pad
    cidmap = b""
    body = b""
    for fd, g in glyphs:
        cidmap += fd.to_bytes(fdbytes, "big") + (pos + len(body)).to_bytes(gdbytes, "big")
        body += g
    cidmap += (0).to_bytes(fdbytes, "big") + (pos + len(body)).to_bytes(gdbytes, "big")
    data = cidmap + smap0 + smap1 + data_subrs + body
    assert len(cidmap) == cidmap_len

    member_matrix = "[1000000 0 0 1000000 0 0]" if with_matrix else "[0.001 0 0 0.001 0 0]"
    font_matrix = "/FontMatrix [0.002 0 0 0.002 0 0] def\n" if with_matrix else ""

    def member(name, smap, matrix=member_matrix):
        return (f"  10 dict begin /FontName /{name} def /FontType 1 def\n"
                f"   /FontMatrix {matrix} def /PaintType 0 def\n"
                f"   /Private 10 dict dup begin /lenIV -1 def /SubrMapOffset {smap} def\n"
                f"    /SubrCount 1 def /SDBytes {sdbytes} def /BlueValues [] def end def\n"
                f"  currentdict end\n")

    head = ("%!PS-Adobe-3.0 Resource-CIDFont\n"
            "/CIDInit /ProcSet findresource begin\n"
            "20 dict begin\n"
            "/CIDFontName /TestCID0 def\n"
            "/CIDFontType 0 def\n"
            "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def"
            " /Supplement 0 def end def\n"
            "/FontBBox [0 0 1000 1000] def\n"
            + font_matrix +
            f"/CIDMapOffset 0 def /FDBytes {fdbytes} def /GDBytes {gdbytes} def"
            f" /CIDCount {cidcount} def\n"
            "/FDArray [\n" + member("TestCID0-A", subrmap0) + member("TestCID0-B", subrmap1, "[0.002 0 0 0.002 0 0]" if twice else member_matrix) +
            "] def\n")
    with open(out, "wb") as f:
        if mode == "binary":
            f.write(head.encode() + f"(Binary) {len(data)} StartData ".encode() + data)
            f.write(b"\n%%EndData\n%%EndResource\n")
        else:
            f.write(head.encode() + f"(Hex) {len(data)} StartData\n".encode() + data.hex().encode())
            f.write(b">\n%%EndData\n%%EndResource\n")


main()
