# Type 0 fonts over CMaps and CIDFonts: embedded TrueType (CIDFontType 2),
# CFF and OpenType-CFF (CIDFontType 0) descendants, the file's W, DW, W2
# and DW2, CIDToGIDMap and vertical writing, read back as the box of dark
# pixels each page marks.
. "$CASES/lib.sh"
tools=$CASES/../../tools
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
DEJAVU=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
CIDSI="/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
# type0 NAME CONTENT CMAP SUBTYPE FONTFILEKEY FILE [CIDFONT ENTRIES] [MORE OBJECTS]:
# a Type 0 font over one CIDFont with a font file, drawn in grey.
type0() {
  local n=$1 content=$2 cmap=$3 sub=$4 key=$5 file=$6 extra=$7; shift 7
  python3 "$tools/fontobjspdf.py" $n.pdf "$content" \
    "<< /Type /Font /Subtype /Type0 /BaseFont /T0 /Encoding $cmap /DescendantFonts [6 0 R] >>" \
    "<< /Type /Font /Subtype /$sub /BaseFont /T0 $CIDSI /FontDescriptor 7 0 R $extra >>" \
    "<< /Type /FontDescriptor /FontName /T0 /Flags 4 /$key 8 0 R >>" "file:$file" "$@"
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=$n.pgm $n.pdf; ink $n.pgm
}
AB="BT /F1 40 Tf 10 30 Td <00240025> Tj ET"   # A and B of DejaVu Sans: glyphs 36 and 37
SQ="BT /F1 40 Tf 10 30 Td <000100020003> Tj ET"   # CidSq: squares of 500, 200, 100 units

echo "== CIDFontType 2 from a TrueType file, Identity-H: DW 1000 puts B 40 units after A"
type0 tt "$AB" /Identity-H CIDFontType2 FontFile2 $DEJAVU
echo "== ... W [36 [1500]] moves B to 70; DW 2000 to 90"
type0 ttw "$AB" /Identity-H CIDFontType2 FontFile2 $DEJAVU "/W [36 [1500]]"
type0 ttdw "$AB" /Identity-H CIDFontType2 FontFile2 $DEJAVU "/DW 2000"
echo "== ... a CIDToGIDMap stream sends CIDs 1 and 2 to glyphs 37 and 36: B then A"
python3 -c "import sys; sys.stdout.buffer.write(bytes([0,0, 0,37, 0,36]))" > map.bin
type0 ttmap "BT /F1 40 Tf 10 30 Td <00010002> Tj ET" /Identity-H CIDFontType2 FontFile2 $DEJAVU "/CIDToGIDMap 9 0 R /W [1 [1500]]" file:map.bin
echo "== CIDFontType 0 from CFF data and from an OpenType-CFF file: the squares 40 apart"
type0 cff "$SQ" /Identity-H CIDFontType0 FontFile3 CidSq.cff
type0 otf "$SQ" /Identity-H CIDFontType0 FontFile3 CidSq.otf
echo "== ... an OpenType-CFF CIDFont with a CIDToGIDMap: CIDs 1, 2, 3 to glyphs 3, 2, 1, the small square first"
python3 -c "import sys; sys.stdout.buffer.write(bytes([0,0, 0,3, 0,2, 0,1]))" > omap.bin
type0 otfmap "$SQ" /Identity-H CIDFontType0 FontFile3 CidSq.otf "/CIDToGIDMap 9 0 R" file:omap.bin
pixels otfmap.pgm 12,67 30,67 95,55
echo "== ... W [1 [1500]]: the second square at 70, the third off the page"
type0 cffw "$SQ" /Identity-H CIDFontType0 FontFile3 CidSq.cff "/W [1 [1500]]"
echo "== vertical: Identity-V with DW2 (origin 500 across, 880 up); W2 moves the origin to 250"
type0 v "BT /F1 40 Tf 10 90 Td <000100020003> Tj ET" /Identity-V CIDFontType0 FontFile3 CidSq.cff
type0 v2 "BT /F1 40 Tf 10 90 Td <000100020003> Tj ET" /Identity-V CIDFontType0 FontFile3 CidSq.cff "/W2 [1 [-1500 250 880]]"
echo "== mode 1 with 1 Tc on a CIDFontType 0 font strokes that font's glyphs"
type0 stroke "BT /F1 40 Tf 1 Tr 1 Tc 2 w 10 30 Td <0001> Tj ET" /Identity-H CIDFontType0 FontFile3 CidSq.cff
pixels stroke.pgm 10,50 20,60 30,60
echo "== an embedded CMap, run confined: one-byte codes, C to CID 1, B to 2, A to 3: the small square first"
# cmap NAME [EXTRA]: the CMap stream with EXTRA before begincmap.
cmap() {
  cat > $1.cmap <<CMAP
%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin
12 dict begin
$2
begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def
/CMapName /Test-Byte def
/CMapType 1 def
1 begincodespacerange
<00> <ff>
endcodespacerange
3 begincidrange
<41> <41> 3
<42> <42> 2
<43> <43> 1
endcidrange
endcmap
CMapName currentdict /CMap defineresource pop
end
end
CMAP
}
cmap cm
type0 cm "BT /F1 40 Tf 10 30 Td (ABC) Tj ET" "9 0 R" CIDFontType0 FontFile3 CidSq.cff "" file:cm.cmap
pixels cm.pgm 12,67 30,67 95,55
echo "== ... a CMap that opens a file fails its font, and the stream stops there"
cmap cmfile "(/etc/passwd) (r) file pop"
type0 cmfile "BT /F1 40 Tf 10 30 Td (ABC) Tj ET 0 0 10 10 re f" "9 0 R" CIDFontType0 FontFile3 CidSq.cff "" file:cmfile.cmap
echo "== ... a CMap that defines the names of the reader's own procedures still reads as before; one that changes a procedure of the runner or names a path for usecmap fails its font; no file is opened"
cmap cmshadow "/.appendmap { (shadowed) (w) file } def /.endmap { (shadowed2) (w) file } def"
type0 cmshadow "BT /F1 40 Tf 10 30 Td (ABC) Tj ET" "9 0 R" CIDFontType0 FontFile3 CidSq.cff "" file:cmshadow.cmap
cmap cmpatch "/def load 0 /file cvx put"
type0 cmpatch "BT /F1 40 Tf 10 30 Td (ABC) Tj ET" "9 0 R" CIDFontType0 FontFile3 CidSq.cff "" file:cmpatch.cmap
cmap cmpath "(../../../../etc/passwd) usecmap"
type0 cmpath "BT /F1 40 Tf 10 30 Td (ABC) Tj ET" "9 0 R" CIDFontType0 FontFile3 CidSq.cff "" file:cmpath.cmap
ls shadowed shadowed2 2>&1 | sed 's/.*cannot access/ls: cannot access/'
echo "== ... the CMap is not defined as a resource"
show -q -dNODISPLAY -dBATCH -c "/Test-Byte /CMap resourcestatus =="
echo "== the internal form of W: W [1 [500 600] 10 20 700] gives CID 2 600, CID 15 700, none for 5"
show -q -dNODISPLAY -dBATCH -c "pdfdict begin [1 [500 600] 10 20 700] 1 .pdfMakeInternalMTXArray
  dup 2 exch .pdfGetMTXByCID { == } { (none) = } ifelse dup 15 exch .pdfGetMTXByCID { == } { (none) = } ifelse
  5 exch .pdfGetMTXByCID { == } { (none) = } ifelse
  [1 [-1000 250 880 -900 300 800] 5 9 -500 100 200] 3 .pdfMakeInternalMTXArray
  dup 2 exch .pdfGetMTXByCID { == } { (none) = } ifelse 7 exch .pdfGetMTXByCID { == } { (none) = } ifelse"
echo "== a CIDFont that is not embedded and not installed, with no substitute: undefined"
python3 "$tools/fontobjspdf.py" nf.pdf "BT /F1 40 Tf 10 30 Td <0001> Tj ET 0 0 10 10 re f" \
  "<< /Type /Font /Subtype /Type0 /BaseFont /Nope /Encoding /Identity-H /DescendantFonts [6 0 R] >>" \
  "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Nope /CIDSystemInfo << /Registry (Nobody) /Ordering (Nothing) /Supplement 0 >> >>"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=nf.pgm nf.pdf | grep -v -e '^E: *$' -e 'Operand\|Execution\|Dictionary\|Backtrace\|^E:    *[-{%/0-9]' | head -12
