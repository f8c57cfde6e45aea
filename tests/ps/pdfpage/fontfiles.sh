# Embedded font programs: TrueType with a named encoding, Type 1 as PFB and
# as plain text (run confined: a program reaches nothing but its own
# definitions), read back as the box of dark pixels each page marks.
. "$CASES/lib.sh"
tools=$CASES/../../tools
# embed NAME FONTDICT KEY PATH|- [DATA]: the page (AB at 40 points) with
# the font file, drawn in grey; its messages and the ink box.
embed() {
  local n=$1; shift
  python3 "$tools/fontfilepdf.py" $n.pdf "BT /F1 40 Tf 10 30 Td (AB) Tj ET" "$@"
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=$n.pgm $n.pdf; ink $n.pgm
}
# Sq: a Type 1 font whose A is an 800-unit square and B a 400-unit one
# (advances 1000 and 500), with an invalid UniqueID, no .notdef and a
# PaintType defined outside the font's dictionary.
sqfont Sq 99999999 "" outside > sq.txt
t1asm -b sq.txt sq.pfb; t1asm -a sq.txt sq.pfa
SQ="<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FontDescriptor 6 0 R >>"
HV="<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>"

echo "== TrueType with /WinAnsiEncoding: the file's glyphs (Helvetica by name would mark 11 41 61 69)"
embed tt "<< /Type /Font /Subtype /TrueType /BaseFont /XYZABC+DejaVuSans /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>" \
  FontFile2 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
echo "== a glyph name that occurs three and more times is found at every code"
show -q -dNODISPLAY -dBATCH -dNOSAFER -c \
  "[/a /b /a /a /a /c /b] .loadttfontdict /.invert_encoding get exec dup /a get == dup /b get == /c get =="
echo "== Sq as PFB (80 01) and as plain text (%!PS): the file's squares, with the repairs reported"
embed pfb "$SQ" FontFile sq.pfb
embed pfa "$SQ" FontFile sq.pfa
echo "== ... with OtherSubrs that build a matrix while the font loads, as fonts with flex and"
echo "   hint-replacement procedures do: the file's squares"
sed 's|^/password 5839 def|&\n/OtherSubrs [ systemdict /internaldict known not { mark /mtx matrix } if cleartomark {} {} {} {} ] ND|' sq.txt > sqm.txt
t1asm -a sqm.txt sqm.pfa
embed othersubrs "$SQ" FontFile sqm.pfa
echo "== ... the same program as a FontFile3 is still a Type 1 program"
embed ff3 "$SQ" FontFile3 sq.pfa
echo "== ... Widths move the pen: B starts 60 units after A (its own advance: 40)"
embed wid "<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FirstChar 65 /LastChar 66 /Widths [1500 500] /FontDescriptor 6 0 R >>" FontFile sq.pfb
echo "== a PFB font embedded under another name keeps its own glyphs (Helvetica by name: 11 41 61 69)"
embed gyre "$HV" FontFile "$(dpkg -L tex-gyre | grep -m1 '/qtmr\.pfb$')"
echo "== a program that clears the stack and leaves junk still gives its font; the page is whole"
{ head -n 1 sq.pfa; echo "clear mark 1 2 3"; tail -n +2 sq.pfa; echo "(junk) 4 5"; } > junk.pfa
embed junk "$SQ" FontFile junk.pfa
echo "== confined: file, userdict and an endless loop: each loaded by name; no file, userdict unchanged"
for prog in "(/etc/passwd) (r) file" "(written) (w) file" "userdict /x 1 put" "systemdict begin /x 1 def end" "/def load 0 /file cvx put" "{} loop"; do
  echo "-- $prog"
  python3 "$tools/fontfilepdf.py" c.pdf "BT /F1 40 Tf 10 30 Td (AB) Tj ET" "$HV" FontFile - "%!PS-AdobeFont-1.0: X
$prog"
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=c.pgm c.pdf -c "userdict /x known ==" | grep -v '^E: *$\|This file\|notify\|conform\|specification'
  ink c.pgm
done
ls written 2>&1 | sed 's/.*cannot access/ls: cannot access/'
echo "== the runner stops after its limit with limitcheck"
show -q -dNODISPLAY -dBATCH -dNOSAFER -c "pdfdict begin ({} loop) 0 () /SubFileDecode filter .t1ops .t1builtins [] 1000 10 dict .crun == /c.n get == \$error /errorname get =="
echo "== ToUnicode: chars, ranges (one value counted up, an array of values), through an encoding; a map that opens a file gives none"
cat > tu.cmap <<'CMAP'
/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def
/CMapName /Adobe-Identity-UCS def
/CMapType 2 def
1 begincodespacerange <00> <ff> endcodespacerange
2 beginbfchar <41> <0041> <42> <00420043> endbfchar
1 beginbfrange <61> <63> <0061> endbfrange
1 beginbfrange <30> <31> [<0030> <2460>] endbfrange
endcmap
CMapName currentdict /CMap defineresource pop
end end
CMAP
sed 's|^2 beginbfchar|(/etc/passwd) (r) file pop userdict /x 1 put 2 beginbfchar|' tu.cmap > tubad.cmap
python3 "$tools/fontobjspdf.py" tu.pdf "BT /F1 40 Tf 10 30 Td (AB) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>" file:tu.cmap file:tubad.cmap
cat > tu.ps <<'PS'
/hex { dup length 0 gt { { 16 2 string cvrs dup length 1 eq { (0) print } if print } forall } { pop } ifelse } def
% <map> <keys> list -: each key and its value, or "-".
/list { { dup =only ( ) print 1 index exch .knownget { hex } { (-) print } ifelse ( ) print } forall pop () = } def
(tu.pdf) (r) file runpdfbegin pdfdict begin
6 0 R oforce .pdfreadToUnicode { dup null .pdfToUnicodeMap dup length = [65 66 97 98 99 48 49 50] list } { (no map) = } ifelse
6 0 R oforce .pdfreadToUnicode pop StandardEncoding .pdfToUnicodeMap [/A /B /c /one] list
7 0 R oforce .pdfreadToUnicode { (a map) = } { (no map) = } ifelse
userdict /x known =
PS
show -q -dNODISPLAY -dBATCH -dNOSAFER tu.ps
echo "== truncated font programs: the loader's warning and the font by name, never a failed page"
head -c 300 sq.pfb > cut.pfb
head -c 2000 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > cut.ttf
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
head -c 60 Sq.cff > cut.cff
embed cut1 "$HV" FontFile cut.pfb
embed cut2 "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica /FontDescriptor 6 0 R >>" FontFile2 cut.ttf
embed cut3 "$HV" FontFile3 cut.cff
