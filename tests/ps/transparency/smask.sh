# Soft-masked PDF images: an RGB image whose SMask fades it out from left to
# right, over a background of two colours, against pdftoppm; the same with
# -dNOTRANSPARENCY (the image opaque); and which masks count as too big to
# be held whole (those act through the soft-mask group alone).
. "$CASES/../pdfpage/lib.sh"
tools=$CASES/../../tools
# start.ps runs a page that uses transparency in front of the compositing
# device (until the page set-up does so itself).
cat >start.ps <<'PS'
true .setglobal
pdfdict begin
/.plainshowpagecontents /showpagecontents load def
/showpagecontents
 { PDFusingtransparency not Page pageusestransparency and
    { /PDFusingtransparency where { /PDFusingtransparency true put } if
      0 .pushpdf14devicefilter .plainshowpagecontents .poppdf14devicefilter }
    { .plainshowpagecontents }
   ifelse
 } bind def
end
false .setglobal
PS
draw() { local o=$1 f=$2; shift 2; "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -sOutputFile="$o" "$@" start.ps "$f"; }
page s.pdf "0 0 1 rg 0 0 100 50 re f 1 1 0 rg 0 50 100 50 re f q 100 0 0 100 0 0 cm /Im Do Q" \
  "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 6 0 R /Filter /ASCIIHexDecode >>
stream
ff0000ff0000ff0000ff000000ff0000ff0000ff0000ff00>
endstream
obj 6
<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/ASCIIHexDecode /FlateDecode] >>
stream
$(python3 -c "import zlib; print(zlib.compress(bytes([255, 191, 128, 64] * 2)).hex() + '>')")
endstream"
at="10,25 35,25 60,25 85,25 10,75 35,75 60,75 85,75"
echo "== red over yellow and green over blue at opacity 1, 0.75, 0.5, 0.25"
draw q.ppm s.pdf -r72; pixels q.ppm $at
pdftoppm -aa no -aaVector no -r 72 s.pdf p72; pixels p72-1.ppm $at
for r in 72 150; do
  [ $r = 150 ] && { draw q.ppm s.pdf -r150; pdftoppm -aa no -aaVector no -r 150 s.pdf p150; }
  echo "$r dpi against pdftoppm: $(python3 "$tools/rastercmp.py" q.ppm p$r-1.ppm)"
done
echo "== -dNOTRANSPARENCY: the image is opaque"
draw n.ppm s.pdf -r72 -dNOTRANSPARENCY; pixels n.ppm $at
echo "== SMaskInData: the same image as JPEG 2000 data with its alpha channel (1), and ignoring it (0)"
# 4 x 2 RGBA, lossless, alpha 255 191 128 64 on each row (opj_compress -n 1).
jp2="0000000c6a5020200d0a870a00000014667479706a703220000000006a7032200000004f6a70326800000016696864720000
0002000000040004070700000000000f636f6c72010000000000100000002263646566000400000000000100010000000200
0200000003000300010000000000aa6a703263ff4fff51003200000000000400000002000000000000000000000004000000
0200000000000000000004070101070101070101070101ff52000c00000001010004040001ff5c00044040ff640025000143
726561746564206279204f70656e4a5045472076657273696f6e20322e352e30ff90000a00000000002f0001ff93cfb41806
b69bae413fdf80180c1960df8018007fd8cfb424024ac69dde604fd67fffd9"
for v in 1 0; do
  page j$v.pdf "0 0 1 rg 0 0 100 50 re f 1 1 0 rg 0 50 100 50 re f q 100 0 0 100 0 0 cm /Im Do Q" \
    "/XObject << /Im 5 0 R >>" "" "obj 5
<< /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMaskInData $v /Filter [/ASCIIHexDecode /JPXDecode] >>
stream
$jp2>
endstream"
  draw j.ppm j$v.pdf -r72; pixels j.ppm $at
done
echo "== big masks: the image's unit square covers more device pixels than half the buffer space"
big() { local pre=$1; shift; "$QM" -q -dBATCH -dNOPAUSE "$@" -c "pdfdict /is_big_mask get $pre dup 100 100 scale exec =only ( ) print 1.01 1.01 scale exec ="; }
echo "none given (4000000), 1414 and 1428 pixels square: $(big "14.14 14.14 scale" -dNODISPLAY)"
echo "20000, 100 and 101 pixels square: $(big "" -sDEVICE=ppmraw -sOutputFile=/dev/null -r72 -dBufferSpace=20000)"
echo "== a buffer space of 10000 bytes: the mask counts as big and acts through its group alone (banded page)"
draw b.ppm s.pdf -r72 -dBufferSpace=10000; pixels b.ppm $at
