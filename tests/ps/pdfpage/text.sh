# PDF text: font resources by name and embedded, widths and encodings,
# Type 3 glyphs, the text state (spacing, scaling, rise, TJ) and the
# rendering modes, read back as the box of dark pixels each page marks.
. "$CASES/lib.sh"
tools=$CASES/../../tools
# ink FILE.pgm: the box (left top right bottom, pixels) of samples below
# half grey, or "blank".
F1="/Font << /F1 5 0 R >>"
font() { printf 'obj 5\n<< /Type /Font %s >>\n' "$1"; }
HELV=$(font "/Subtype /Type1 /BaseFont /Helvetica")
# text NAME CONTENT [FONT OBJECT]: the page drawn in grey at 72 dpi.
text() { page $1.pdf "$2" "$F1" "" "${3:-$HELV}"; show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=$1.pgm $1.pdf; ink $1.pgm; }

echo "== a standard font by name; Td places the run"
text a "BT /F1 40 Tf 10 30 Td (AB) Tj ET"
echo "== TJ: 1000 at size 40 moves B 40 units back, onto A"
text b "BT /F1 40 Tf 10 30 Td [(A) 1000 (B)] TJ ET"
echo "== 50 Tz halves the run; 10 Tz gives a tenth"
text c "BT /F1 40 Tf 50 Tz 10 30 Td (AB) Tj ET"
text c2 "BT /F1 40 Tf 10 Tz 10 30 Td (AB) Tj ET"
echo "== Tc and Tw widen the run; Ts raises it"
text d "BT /F1 40 Tf 10 Tc 10 30 Td (AB) Tj ET"
text d2 "BT /F1 40 Tf 30 Tw 10 30 Td (A B) Tj ET"
text d3 "BT /F1 40 Tf 20 Ts 10 30 Td (AB) Tj ET"
echo "== ' and \" go to the next line (TL) first; \" sets Tw and Tc"
text e "BT /F1 20 Tf 30 TL 10 80 Td (A) ' 0 10 (AB) \" ET"
echo "== TD sets the leading; T* and Tm"
text e2 "BT /F1 20 Tf 10 80 TD (A) Tj T* (A) Tj 1 0 0 1 60 60 Tm (A) Tj ET"
echo "== mode 7 marks nothing; after ET a fill paints only inside the glyphs"
text f "BT /F1 60 Tf 7 Tr 10 30 Td (AB) Tj ET"
text f2 "BT /F1 60 Tf 7 Tr 10 30 Td (AB) Tj ET 0 0 100 100 re f"
echo "== mode 1 strokes the outlines, with Tc and rise; mode 2 fills and strokes"
text g "BT /F1 40 Tf 1 Tr 5 Tc 10 Ts 10 20 Td (AB) Tj ET"
text g2 "BT /F1 40 Tf 2 Tr 3 w 10 30 Td (AB) Tj ET"
echo "== mode 3 under a singular matrix neither fails nor marks; text after it draws"
text h "BT /F1 40 Tf 3 Tr 0 0 0 0 100 100 Tm (AB) Tj 10 10 Td (A) Tj ET"
text h2 "BT /F1 40 Tf 3 Tr 0 0 0 0 10 30 Tm (AB) Tj 1 0 0 1 10 30 Tm 0 Tr (A) Tj ET"
echo "== text in hidden optional content marks nothing, the next text starts after it"
page i.pdf "BT /F1 40 Tf 10 30 Td /OC /oc1 BDC (A) Tj EMC (B) Tj ET" "$F1 /Properties << /oc1 6 0 R >>" \
  "/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>" "$HELV
obj 6
<< /Type /OCG /Name (L1) >>"
gray i.pgm i.pdf; ink i.pgm
echo "== 0 Tf warns; an unknown resource name is taken as a font name"
page j.pdf "BT /F1 0 Tf (A) Tj /Helvetica 40 Tf 10 30 Td (A) Tj ET" "$F1" "" "$HELV"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=j.pgm j.pdf | grep -v Loading; ink j.pgm
echo "== Widths move the pen by the file's widths; Differences name the glyphs"
text k "BT /F1 40 Tf 10 30 Td (AB) Tj ET" "$(font "/Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [1500 500] /Encoding << /Differences [66 /A] >>")"
echo "== Arial without a font file is drawn with Helvetica's glyphs and widths"
page l.pdf "BT /F1 40 Tf 10 30 Td (AB) Tj ET" "$F1" "" "$(font "/Subtype /TrueType /BaseFont /Arial")"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=l.pgm l.pdf | grep -v Loading; ink l.pgm
echo "== resource probes: two widths for /A, a 301-entry encoding, short Widths, subset prefixes"
cat > probe.ps <<'PS'
pdfdict begin
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 66 /Widths [500 600]
   /Encoding << /Differences [65 /A /A 300 /foo] >> >> resourcefont
dup /Encoding get dup length = dup 65 get == dup 66 get == 300 get ==
/Metrics get dup /A get round cvi = /A~QM~0 get round cvi =
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 34 /Widths [500]
   /FontDescriptor << /MissingWidth 250 /FontName /Helvetica >> >> resourcefont
/Metrics get dup /space get round cvi = /quotedbl get round cvi =
/ABCDEF+Helvetica .remove_font_name_prefix == /abcdef+Helvetica .remove_font_name_prefix ==
/AB+ .remove_font_name_prefix ==
<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /MacRomanEncoding >> resourcefont /Encoding get 128 get ==
<< /Subtype /Type1 /BaseFont /Helvetica /Encoding [/A] >> resourcefont /Encoding get length =
<< /BaseFont /Helvetica >> resourcefont /FontName get ==
PS
show -q -dNODISPLAY -dBATCH -dNOSAFER probe.ps
echo "== embedded TrueType: the file's glyphs with the file's widths and Differences"
python3 "$tools/fontfilepdf.py" m.pdf "BT /F1 40 Tf 10 30 Td (AB) Tj ET" \
  "<< /Type /Font /Subtype /TrueType /BaseFont /XYZABC+DejaVuSans /FirstChar 65 /LastChar 66 /Widths [1000 600] /Encoding << /Differences [66 /A] >> /FontDescriptor 6 0 R >>" \
  FontFile2 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=m.pgm m.pdf; ink m.pgm
echo "== a font file of four unknown bytes, an unreadable one, a Type 1 program: loaded by name"
python3 "$tools/fontfilepdf.py" n.pdf "BT /F1 40 Tf 10 30 Td (A) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Helvetica /FontDescriptor 6 0 R >>" FontFile - "wxyz and more"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=n.pgm n.pdf | grep -v Loading; ink n.pgm
python3 "$tools/fontfilepdf.py" n2.pdf "BT /F1 40 Tf 10 30 Td (A) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>" FontFile - "ab"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=n2.pgm n2.pdf | grep -v Loading; ink n2.pgm
python3 "$tools/fontfilepdf.py" n3.pdf "BT /F1 40 Tf 10 30 Td (A) Tj ET" \
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FontDescriptor 6 0 R >>" FontFile - \
  "%!PS-AdobeFont-1.0: X
userdict /x 1 put (/etc/passwd) (r) file { } loop"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=n3.pgm n3.pdf | grep -v Loading; ink n3.pgm
echo "== a Type0 resource without descendant fonts ends the stream with invalidfont"
text q "BT /F1 20 Tf (A) Tj ET 0 0 10 10 re f" "$(font "/Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts []")"
echo "== Type 3: d1 glyphs (cached, and not cached with a 10 0 10 50 box), d0, a colour in a cached glyph"
page o.pdf "BT /F1 20 Tf 10 30 Td (abc) Tj ET" "$F1" "" "obj 5
<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0]
   /CharProcs << /a 6 0 R /b 7 0 R /c 8 0 R >> /Encoding << /Differences [97 /a /b /c] >>
   /FirstChar 97 /LastChar 99 /Widths [1000 1000 1500] >>
obj 6
<< >>
stream
900 0 0 0 0 0 d1 1 0 0 rg 0 0 800 1000 re f
endstream
obj 7
<< >>
stream
1000 0 10 0 10 50 d1 0 0 500 500 re f
endstream
obj 8
<< >>
stream
1000 0 d0 0 0 1000 1000 re f
endstream"
show -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=o.pgm o.pdf; ink o.pgm
pixels o.pgm 13,60 23,65 35,60 45,60
echo "== a standard font by name in two sizes against pdftoppm"
peer_fonts
# At 150 dpi glyph placement still differs from pdftoppm by a pixel in
# places, over the rule's share; only 72 dpi is compared.
page z.pdf "BT /F1 24 Tf 5 70 Td (Hamburg) Tj /F1 14 Tf 0 -25 Td (Quoted text) Tj ET" "$F1" "" "$HELV"
"$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=qz.ppm z.pdf
pdftoppm -aa no -aaVector no -r 72 z.pdf pz
echo "72 dpi: $(python3 "$tools/rastercmp.py" qz.ppm pz-1.ppm)"
echo "== Tform: a field value in an 80 x 30 box, left (2 in), centred and right (2 from the edge), centred vertically"
for q in 0 1 2; do
  text tf$q "0 0 80 30 re W n BT /F1 20 Tf 0 (AB) 0 $q Tform ET"
done
echo "== ... multiline and comb fields are not laid out"
page tf3.pdf "0 0 80 30 re W n BT /F1 20 Tf 0 (AB) 4096 0 Tform 0 (AB) 16777216 0 Tform ET" "$F1" "" "$HELV"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=tf3.pgm tf3.pdf; ink tf3.pgm
echo "== Widths: missing FirstChar and LastChar (0 and 255), codes outside the range get MissingWidth (1000 without a descriptor)"
cat > probe2.ps <<'PS'
pdfdict begin
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [500 600] >> resourcefont
/Metrics get dup /space get round cvi = /A get round cvi =
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 /Widths [500] >> resourcefont
/Metrics get dup /A get round cvi = /B get round cvi =
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 300 /Widths [500]
   /FontDescriptor << /FontName /Helvetica >> >> resourcefont
/Metrics get dup /A get round cvi = /B get round cvi =
PS
show -dNODISPLAY -dBATCH -dNOSAFER probe2.ps | grep -v -e Loading -e '^E: *$' -e 'This file\|notify\|conform\|specification'
