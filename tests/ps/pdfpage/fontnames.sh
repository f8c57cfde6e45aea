# Fonts found by name: the descriptor's FontName, the caches of installed
# fonts, small caps, the ,Bold and ,Italic forms of CIDFonts, the Identity
# CMaps made on demand; the counted repairs of embedded Type 1 programs, the
# ToUnicode reader's scanner rules, and the text paths of a device that asks
# for ToUnicode maps and writes rendering modes itself.
. "$CASES/lib.sh"
tools=$CASES/../../tools
# probe FILE.pdf PS [SWITCHES]: PS run with the document open and pdfdict
# begun, on no device unless SWITCHES name one.
probe() {
  local f=$1 ps=$2; shift 2
  [ $# -eq 0 ] && set -- -dNODISPLAY
  show -q -dBATCH -dNOSAFER "$@" -c "($f) (r) file runpdfbegin pdfdict begin $ps" | grep -v '^E: *$\|This file\|notify\|conform\|specification'
}
FN="5 0 R oforce resourcefont /FontName get =="

echo "== the descriptor's FontName is looked up, not BaseFont; its two warnings"
python3 "$tools/fontobjspdf.py" d1.pdf "" "<< /Type /Font /Subtype /Type1 /BaseFont /Nonsuch /FontDescriptor 6 0 R >>" \
  "<< /Type /FontDescriptor /FontName /Courier /Flags 32 >>"
probe d1.pdf "$FN"
python3 "$tools/fontobjspdf.py" d2.pdf "" "<< /Type /Font /Subtype /Type1 /BaseFont /Nonsuch /FontDescriptor 6 0 R >>" \
  "<< /Type /FontDescriptor /FontName (Courier-Oblique) /Flags 32 >>"
probe d2.pdf "$FN"
echo "-- no FontName: BaseFont, substituted with Helvetica as the last resort and its Bold property"
python3 "$tools/fontobjspdf.py" d3.pdf "" "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Nonsuch-Bold /FontDescriptor 6 0 R >>" \
  "<< /Type /FontDescriptor /Flags 32 >>"
probe d3.pdf "$FN"
show -dNODISPLAY -dBATCH -dNOSAFER -c "(d3.pdf) (r) file runpdfbegin pdfdict begin $FN" | grep Substituting

echo "== the caches keep installed fonts as findfont gave them: two Widths over one font stay apart"
python3 "$tools/fontobjspdf.py" c.pdf "" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [500] >>" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [900] >>"
probe c.pdf "5 0 R oforce resourcefont /Metrics get /A get == 6 0 R oforce resourcefont /Metrics get /A get ==
  .pdforigfontcache_g /Helvetica .knownget { dup /Helvetica findfont eq == /Metrics known == } { .pdforigfontcache_l /Helvetica get /Metrics known == } ifelse"

echo "== small caps: a and b show A and B at 0.7 of the size, advancing by the file's widths"
SC="<< /Type /FontDescriptor /FontName /Helvetica /Flags 16#20020 >>"
python3 "$tools/fontobjspdf.py" sc.pdf "BT /F1 40 Tf 10 30 Td (ab) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-SC /FirstChar 97 /LastChar 98 /Widths [1000 700] /FontDescriptor 6 0 R >>" "$SC"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=sc.pgm sc.pdf; ink sc.pgm
page caps.pdf "BT /F1 28 Tf 10 30 Td (A) Tj 40 0 Td (B) Tj ET" "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=caps.pgm caps.pdf; ink caps.pgm

echo "== CIDFonts by name: Box, Box,Bold (stroked and filled), Box,Italic (slanted), Box,BoldItalic"
cat > box.ps <<'PS'
/Box 12 dict begin
  /CIDFontName /Box def /CIDFontType 1 def
  /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
  /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def /CIDCount 4 def
  /BuildGlyph { pop pop 1000 0 setcharwidth 200 0 moveto 600 0 lineto 600 500 lineto 200 500 lineto closepath fill } bind def
currentdict end /CIDFont defineresource pop
PS
for v in Box Box,Bold Box,Italic ABCDEF+Box,BoldItalic; do
  python3 "$tools/fontobjspdf.py" b.pdf "BT /F1 80 Tf 10 30 Td <0001> Tj ET" \
    "<< /Type /Font /Subtype /Type0 /BaseFont /T /Encoding /Identity-H /DescendantFonts [6 0 R] >>" \
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /$v /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>"
  echo "-- $v"
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=b.pgm box.ps b.pdf; ink b.pgm
  [ $v = Box ] && cp b.pdf b0.pdf
done

echo "== Identity-H and Identity-V made on demand: two-byte codes to the same CIDs"
show -q -dNODISPLAY -dBATCH -c "pdfdict begin /Identity-V makeIdentityCMap /Identity-V /CMap findresource
  dup /WMode get == dup /CMapName get == dup /CIDSystemInfo get dup /Registry get == /Ordering get == gcheck =="
echo "-- the Box page over a made Identity-H"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=b.pgm box.ps -c "pdfdict begin /Identity-H makeIdentityCMap end" -f b0.pdf; ink b.pgm

echo "== RD, ND and NP used without being defined: supplied, counted and reported"
cat > nd.txt <<'T1'
%!PS-AdobeFont-1.0: Nd 001.000
11 dict begin
/FontName /Nd def
/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put readonly def
/FontType 1 def /PaintType 0 def
/FontMatrix [0.001 0 0 0.001 0 0] readonly def
/FontBBox {0 0 1000 1000} readonly def
currentdict end
currentfile eexec
dup /Private 8 dict dup begin
/RD{string currentfile exch readstring pop}executeonly def
/NP{noaccess put}executeonly def
/BlueValues [] def
/MinFeature{16 16}def
/password 5839 def
/Subrs 0 array
ND
2 index /CharStrings 2 dict dup begin
/.notdef { 0 500 hsbw endchar } ND
/A { 0 1000 hsbw 0 0 rmoveto 800 0 rlineto 0 800 rlineto -800 0 rlineto closepath endchar } ND
end
end
readonly put
noaccess put
dup/FontName get exch definefont pop
mark currentfile closefile
T1
t1asm -a nd.txt nd.pfa
python3 "$tools/fontfilepdf.py" nd.pdf "BT /F1 40 Tf 10 30 Td (A) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Nd /FontDescriptor 6 0 R >>" FontFile nd.pfa
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=nd.pgm nd.pdf; ink nd.pgm

echo "== ToUnicode is read under the PDF scanner rules (// is no immediate name) and the rules are put back"
cat > tu.cmap <<'CMAP'
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CMapName /Adobe-Identity-UCS def
1 begincodespacerange <00> <ff> endcodespacerange
//Nothing pop pop
1 beginbfchar <41> <0041> endbfchar
endcmap
CMapName currentdict /CMap defineresource pop
end end
CMAP
HTU="<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"
python3 "$tools/fontobjspdf.py" tu.pdf "" "$HTU" file:tu.cmap
probe tu.pdf "/PDFScanRules .getuserparam ==
  6 0 R oforce .pdfreadToUnicode { null .pdfToUnicodeMap 65 get == } { (no map) = } ifelse
  /PDFScanRules .getuserparam =="
echo "-- with WantsToUnicode (duzudide) the font gets the map as GlyphNames2Unicode; on other devices nothing"
G2U="5 0 R oforce resourcefont /FontInfo .knownget { /GlyphNames2Unicode .knownget { /A get == } { (none) = } ifelse } { (none) = } ifelse"
probe tu.pdf "$G2U" -sDEVICE=duzudide -sOutputFile=/dev/null -dNOPAUSE
probe tu.pdf "$G2U"

echo "== a device that writes rendering modes itself (PreserveTrMode): modes 0, 1, 2, 3 and 7 read back"
export FONTCONFIG_FILE=/dev/null
for m in 0 1 2 3 7; do
  page tr.pdf "BT /F1 60 Tf $m Tr 4 w 1 0 0 RG 10 30 Td (I) Tj ET 0 0 1 rg 0 0 100 50 re f" \
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide -o tr-out.pdf tr.pdf
  "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -o direct.ppm tr.pdf
  pdftoppm -aa no -aaVector no -r 72 tr-out.pdf back
  # The writer's glyphs are filled bitmaps: stroked text (mode 1) reaches
  # it as the stroked outlines, and comes back stroked.
  cmp=" against qm: $(python3 "$tools/rastercmp.py" direct.ppm back-1.ppm)"
  echo "mode $m: $(pixels back-1.ppm 18,40 18,60 50,60 | cut -d: -f2)$cmp"
done

echo "== embedded TrueType: the loader's encoding is not imposed again; a symbolic font draws code 65 by its own cmap (A), not by Differences (B)"
DV=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for flags in 4 32; do
  python3 "$tools/fontobjspdf.py" sy.pdf "BT /F1 40 Tf 10 30 Td (A) Tj ET" \
    "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /Encoding << /Differences [65 /B] >> /FontDescriptor 6 0 R >>" \
    "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags $flags /FontFile2 7 0 R >>" file:$DV
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=sy.pgm sy.pdf; ink sy.pgm
  pixels sy.pgm 12,68 22,41
done
