#!/usr/bin/env python3
"""Writes one page of PDF objects twice: as a body for the reader after
the head given (reader.ps), and as a PDF file (page.pdf), so that the
reader's rendering can be compared with the PDF interpreter's; and the
embedded font's text of page 3 as PostScript (font.ps).

usage: body.py HEAD.ps FONT.pfa
"""
import sys


def stream(extra, data):
    return b'<<%s/Length %d>>stream\n%s\nendstream' % (extra, len(data), data)


CONTENT = b'''/Perceptual ri /Tag BMC /Tag <</MCID 0>> BDC BX /Tag MP /Tag <<>> DP EX EMC EMC
q 1 0 0 1 50 600 cm 100 0 0 100 0 0 cm /Im1 Do Q
q 0 0 1 rg 1 0 0 1 200 600 cm 100 0 0 100 0 0 cm /Im2 Do Q
q 1 0 0 1 350 600 cm /Fm1 Do Q
/Pattern cs /P1 scn 50 420 120 120 re f
/CS1 cs 1 scn 200 420 80 100 re f
/CS2 cs 1 scn 300 420 80 100 re f
/CS3 cs 0.8 scn 400 420 80 100 re f
/CS5 cs 0.5 scn 500 420 80 100 re f
q /GS1 gs 0 0 0 RG 50 380 m 550 380 l S Q
BT /F1 50 Tf 1 0 0 1 50 300 Tm (AA) Tj ET
q 50 100 200 150 re W n /Sh1 sh Q
q 1 0 0 1 300 100 cm 100 0 0 100 0 0 cm
BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID ff00ff00ffff0000ff000000> EI Q
q 0.2 0.4 0.6 rg 420 100 m 520 100 l 470 200 l h f* Q
0 g BT /F2 24 Tf 300 60 Td (AB) Tj 0 -30 Td [(A) -500 (B)] TJ ET
BT /F2 40 Tf 2 Tr 0 0 1 RG 3 w 0 0 1 rg 450 30 Td (B) Tj ET
q BT /F2 60 Tf 7 Tr 500 20 Td (A) Tj (A) Tj ET 1 0 0 rg 490 0 122 100 re f Q
'''

# Page 2: CIE-based spaces, checked against their computed sRGB values.
CONTENT2 = b'''/CS6 cs 60 20 -30 scn 50 20 60 60 re f
/CS7 cs 0.2 0.5 0.8 scn 120 20 60 60 re f
/CS8 cs 0.4 scn 190 20 60 60 re f
'''

# Page 3: the embedded font, checked against the font shown directly.
CONTENT3 = b'''0 g BT /F3 120 Tf 50 300 Td (ABA) Tj ET
'''

# An embedded Type 1 font under a name no printer has.
FONT = open(sys.argv[2], 'rb').read().replace(b'/FontName /TeXGyreAdventor-Regular def',
                                             b'/FontName /QuillBodyTest def')

OBJECTS = {
    1: b'<</Type/Catalog/Pages 2 0 R>>',
    2: b'<</Type/Pages/Kids [3 0 R 23 0 R 28 0 R]/Count 3>>',
    3: (b'<</Type/Page/Parent 2 0 R/MediaBox [0 0 612 792]/Resources <<'
        b'/XObject <</Im1 5 0 R/Im2 6 0 R/Fm1 7 0 R>>/Pattern <</P1 8 0 R>>'
        b'/ColorSpace <</CS1 9 0 R/CS2 10 0 R/CS3 11 0 R/CS5 16 0 R>>'
        b'/ExtGState <</GS1 12 0 R>>/Font <</F1 13 0 R/F2 19 0 R>>/Shading <</Sh1 15 0 R>>>>'
        b'/Contents 4 0 R>>'),
    5: stream(b'/Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB'
              b'/BitsPerComponent 8/Filter/ASCIIHexDecode', b'ff0000 00ff00 0000ff ffff00>'),
    6: stream(b'/Type/XObject/Subtype/Image/Width 8/Height 8/ImageMask true'
              b'/BitsPerComponent 1/Filter/AHx', b'f0f0f0f00f0f0f0f>'),
    7: stream(b'/Type/XObject/Subtype/Form/BBox [0 0 100 100]/Matrix [1 0 0 1 0 0]/Resources <<>>',
              b'0 0 1 rg 0 0 50 50 re f 1 1 0 rg 50 50 50 50 re f 0 1 0 rg 90 90 40 40 re f'),
    8: stream(b'/Type/Pattern/PatternType 1/PaintType 1/TilingType 1/BBox [0 0 20 20]'
              b'/XStep 20/YStep 20/Resources <<>>', b'1 0 0 rg 0 0 10 10 re f 0 0 1 rg 10 10 10 10 re f'),
    9: (b'[/Separation/SpotA/DeviceRGB <</FunctionType 2/Domain [0 1]'
        b'/C0 [1 1 1]/C1 [0 0.5 0]/N 1>>]'),
    10: b'[/Separation/SpotB/DeviceRGB 14 0 R]',
    11: b'[/Separation/SpotC/DeviceRGB 17 0 R]',
    12: b'<</Type/ExtGState/LW 12/LC 1/D [[30 20] 0]>>',
    13: (b'<</Type/Font/Subtype/Type3/FontMatrix [0.001 0 0 0.001 0 0]/FontBBox [0 0 1000 1000]'
         b'/Encoding <</Type/Encoding/Differences [65 /sq]>>/CharProcs <</sq 18 0 R>>'
         b'/FirstChar 65/LastChar 65/Widths [1200]/Resources <<>>>>'),
    14: stream(b'/FunctionType 0/Domain [0 1]/Range [0 1 0 1 0 1]/Size [2]/BitsPerSample 8'
               b'/Filter/ASCIIHexDecode', b'ffffff 800000>'),
    15: (b'<</ShadingType 2/ColorSpace/DeviceRGB/Coords [50 0 250 0]/Extend [true true]'
         b'/Function <</FunctionType 2/Domain [0 1]/C0 [1 0 0]/C1 [0 0 1]/N 1>>>>'),
    16: (b'[/Indexed/DeviceRGB 1 <ff00ff 00ffff>]'),
    17: stream(b'/FunctionType 4/Domain [0 1]/Range [0 1 0 1 0 1]', b'{ 0 exch 0 }'),
    18: stream(b'', b'1200 0 0 0 1000 1000 d1 0 0 1000 1000 re f'),
    19: b'<</Type/Font/Subtype/Type1/BaseFont/Helvetica/FirstChar 65/LastChar 66/Widths [1000 667]>>',
    20: b'[/Lab <</WhitePoint [0.9505 1 1.089]/Range [-100 100 -100 100]>>]',
    21: (b'[/CalRGB <</WhitePoint [0.9505 1 1.089]/Gamma [1.8 1.8 1.8]'
         b'/Matrix [0.4497 0.2446 0.0252 0.3163 0.672 0.1412 0.1845 0.0833 0.9227]>>]'),
    22: b'[/CalGray <</WhitePoint [0.9505 1 1.089]/Gamma 2.2>>]',
    25: (b'<</Type/Font/Subtype/Type1/BaseFont/QuillBodyTest/FirstChar 65/LastChar 66'
         b'/Widths [900 500]/FontDescriptor 26 0 R>>'),
    26: (b'<</Type/FontDescriptor/FontName/QuillBodyTest/Flags 32/FontBBox [-200 -300 1200 1000]'
         b'/ItalicAngle 0/Ascent 800/Descent -200/CapHeight 700/StemV 80/FontFile 27 0 R>>'),
    27: stream(b'/Length1 %d/Length2 0/Length3 0' % len(FONT), FONT),
    4: stream(b'', CONTENT),
    23: (b'<</Type/Page/Parent 2 0 R/MediaBox [0 0 612 792]/Resources <<'
         b'/ColorSpace <</CS6 20 0 R/CS7 21 0 R/CS8 22 0 R>>>>/Contents 24 0 R>>'),
    24: stream(b'', CONTENT2),
    28: (b'<</Type/Page/Parent 2 0 R/MediaBox [0 0 612 792]/Resources <</Font <</F3 25 0 R>>>>'
         b'/Contents 29 0 R>>'),
    29: stream(b'', CONTENT3),
}

# The reader needs every object before its use and the page before its
# contents: resources first, then the page, then the contents.
ORDER = [5, 6, 7, 8, 9, 14, 10, 17, 11, 12, 18, 13, 15, 16, 19, 20, 21, 22, 25, 26, 27, 1, 2, 3, 4, 23, 24, 28, 29]


def main():
    head = open(sys.argv[1], 'rb').read()
    body = b''.join(b'%d 0 obj\n%s\nendobj\n' % (n, OBJECTS[n]) for n in ORDER)
    open('reader.ps', 'wb').write(head + body + b'xref\n%%EOF\n')
    pdf = bytearray(b'%PDF-1.4\n')
    offsets = {}
    for n in sorted(OBJECTS):
        offsets[n] = len(pdf)
        pdf += b'%d 0 obj\n%s\nendobj\n' % (n, OBJECTS[n])
    xref = len(pdf)
    pdf += b'xref\n0 %d\n0000000000 65535 f \n' % (len(OBJECTS) + 1)
    for n in sorted(OBJECTS):
        pdf += b'%010d 00000 n \n' % offsets[n]
    pdf += b'trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%d\n%%%%EOF\n' % (len(OBJECTS) + 1, xref)
    open('page.pdf', 'wb').write(pdf)
    open('font.ps', 'wb').write(FONT + b'''
/QuillBodyTest findfont 120 scalefont setfont
50 300 moveto (A) show 158 300 moveto (B) show 218 300 moveto (A) show showpage
''')


main()
