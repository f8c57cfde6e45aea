# JPEG 2000 images whose colour space comes from their own boxes (made with
# opj_compress -n 1, lossless): enumerated sRGB (16) and gray (17) against
# the same pictures as plain DeviceRGB and DeviceGray images, a 4-component
# file patched to CMYK (12), 12-bit gray drawn as 16 bits, unknown colour
# information, and an inline JPEG 2000 image.
. "$CASES/lib.sh"
msgs() { grep -v -e 'This file had' -e 'notify the author' -e 'does not conform' -e 'specification\.' -e '^$'; }
# jpx OUT.pdf HEX KEYS: a page with the JPEG 2000 data HEX drawn over it as a 4 x 2 image.
jpx() {
  page "$1" "q 100 0 0 100 0 0 cm /Im Do Q" "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 2 $3 /Filter [/ASCIIHexDecode /JPXDecode] >>
stream
$2>
endstream"
}
plain() {
  page "$1" "q 100 0 0 100 0 0 cm /Im Do Q" "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 $3 /Filter /ASCIIHexDecode >>
stream
$2>
endstream"
}
at="12,25 37,25 62,25 87,25 12,75 37,75 62,75 87,75"
sRGB="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a7032680000001669686472
00000002000000040003070700000000000f636f6c7201000000000010000000a76a703263ff4fff51002f0000000000
04000000020000000000000000000000040000000200000000000000000003070101070101070101ff52000c00000001
010004040001ff5c00044040ff640025000143726561746564206279204f70656e4a5045472076657273696f6e20322e
352e30ff90000a00000000002f0001ff93df8048189a8f5e50e2afcf3fdf80380e207901406e31df804002fa2b510a5b
103fffd9"
sGray="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a7032680000001669686472
00000002000000040001070700000000000f636f6c72010000000000110000008d6a703263ff4fff5100290000000000
04000000020000000000000000000000040000000200000000000000000001070101ff52000c00000001000004040001
ff5c00044040ff640025000143726561746564206279204f70656e4a5045472076657273696f6e20322e352e30ff9000
0a00000000001b0001ff93df8050079f36735aaadb5320efffd9"
CMYK="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a7032680000001669686472
00000002000000040004070700000000000f636f6c720100000000000c000000b56a703263ff4fff5100320000000000
04000000020000000000000000000000040000000200000000000000000004070101070101070101070101ff52000c00
000001010004040001ff5c00044040ff640025000143726561746564206279204f70656e4a5045472076657273696f6e
20322e352e30ff90000a00000000003a0001ff93df80400c218c686bad927fdf80380e12ed0ed960b7df804802bbf45b
c32ac2ff7fdf8040088bf233e87e987fffd9"
gray12="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a7032680000001669686472
000000020000000400010b0700000000000f636f6c7201000000000011000000926a703263ff4fff5100290000000000
040000000200000000000000000000000400000002000000000000000000010b0101ff52000c00000001000004040001
ff5c00044060ff640025000143726561746564206279204f70656e4a5045472076657273696f6e20322e352e30ff9000
0a0000000000200001ff93dfe03c07ac33f72e3022055d0e8d19338cdfffd9"
echo "== sRGB (16) and the same picture in DeviceRGB"
jpx c.pdf "$sRGB" ""; rgb c.ppm c.pdf 2>&1 | msgs; pixels c.ppm $at
plain cp.pdf ff000000ff000000ffffff000a141e808080c86432000000 "/ColorSpace /DeviceRGB"
rgb cp.ppm cp.pdf; pixels cp.ppm $at
echo "== gray (17) and the same picture in DeviceGray"
jpx g.pdf "$sGray" ""; gray g.pgm g.pdf 2>&1 | msgs; pixels g.pgm $at
plain gp.pdf 003c78b4ff1e5a96 "/ColorSpace /DeviceGray"
gray gp.pgm gp.pdf; pixels gp.pgm $at
echo "== CMYK (12): cyan, magenta, yellow, black, white, then half of each"
jpx k.pdf "$CMYK" ""; rgb k.ppm k.pdf 2>&1 | msgs; pixels k.ppm $at
echo "== 12-bit gray (0 1000 2000 4095 / 500 1500 2500 3500) as 16 bits"
jpx g12.pdf "$gray12" ""; gray g12.pgm g12.pdf 2>&1 | msgs; pixels g12.pgm $at
echo "== 12-bit RGB (red, green, blue, half gray), which the decoder delivers as 8 bits"
rgb12="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000002d6a7032680000001669686472
000000020000000400030b0700000000000f636f6c7201000000000010000000a06a703263ff4fff51002f0000000000
040000000200000000000000000000000400000002000000000000000000030b01010b01010b0101ff52000c00000001
010004040001ff5c00044060ff640025000143726561746564206279204f70656e4a5045472076657273696f6e20322e
352e30ff90000a0000000000280001ff93cfe41c08f7dbbbe23147dfe0180de65a2bff7fdfe010015980eaffd9"
jpx c12.pdf "$rgb12" ""; rgb c12.ppm c12.pdf 2>&1 | msgs; pixels c12.ppm 12,25 37,25 62,25 87,25
echo "== an enumerated space of 99 and a colour method of 9 are reported; the image is drawn as RGB"
bad=$(python3 -c "import sys; b=bytearray.fromhex(sys.argv[1].replace(chr(10), '')); b[0x4c]=99; print(b.hex())" "$sRGB")
jpx e.pdf "$bad" ""; rgb e.ppm e.pdf 2>&1 | msgs; pixels e.ppm 12,25
bad=$(python3 -c "import sys; b=bytearray.fromhex(sys.argv[1].replace(chr(10), '')); b[0x46]=9; print(b.hex())" "$sRGB")
jpx m.pdf "$bad" ""; rgb m.ppm m.pdf 2>&1 | msgs; pixels m.ppm 12,25
echo "== a ColorSpace of the image comes before the boxes"
jpx d.pdf "$sGray" "/ColorSpace /DeviceGray /BitsPerComponent 8"; gray d.pgm d.pdf 2>&1 | msgs; pixels d.pgm $at
echo "== the image's own DeviceGray goes to the decoder under a filter array: one sample a pixel"
jpx cg.pdf "$sRGB" "/ColorSpace /DeviceGray /BitsPerComponent 8"; gray cg.pgm cg.pdf 2>&1 | msgs; pixels cg.pgm $at
echo "== an inline JPEG 2000 image without ColorSpace is reported and its boxes are not read"
page i.pdf "q 100 0 0 100 0 0 cm BI /W 4 /H 2 /F [/AHx /JPXDecode] ID $(tr -d '\n' <<<"$sRGB")> EI Q"
rgb i.ppm i.pdf 2>&1 | msgs; pixels i.ppm 12,25
