# Kerning in TJ, character and word spacing, and a spacing set again to the
# value in force (also inside q/Q, and after a Tf), read back as the box of
# dark pixels each page marks. The font: A an 800-unit square, B a 400-unit
# one, advances 1000 and 500, the space (.notdef) 500; at 20 points A is 16
# wide and advances 20.
. "$CASES/lib.sh"
tools=$CASES/../../tools
sqfont Sq 4711 "/.notdef { 0 500 hsbw endchar } ND" > sq.txt
t1asm -b sq.txt sq.pfb || exit 1
SQ="<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FontDescriptor 6 0 R >>"
while IFS='|' read -r what content; do
  echo "== $what: $content"
  python3 "$tools/fontfilepdf.py" t.pdf "BT /F1 20 Tf 10 60 Td $content ET" "$SQ" FontFile sq.pfb
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=t.pgm t.pdf; ink t.pgm
done <<CASES
kerning: the pen moves 10 after B|[(AB) -500 (A)] TJ
kerning backwards and a number alone|[(A) 1000 (B) -250] TJ [-500 (A)] TJ
character spacing 2 with kerning|2 Tc [(AB) -500 (A)] TJ
character spacing set again|2 Tc (A) Tj 2 Tc (A) Tj 0 Tc (A) Tj
word spacing 5 at the space|5 Tw (A A) Tj
word spacing set again, on the next line|5 Tw (A A) Tj 5 Tw 0 -30 Td (A A) Tj
word spacing set to 5 and back to 0|5 Tw 0 Tw (A A) Tj
word spacing changed between two shows|(A) Tj 5 Tw 0 -30 Td (A A) Tj
0.0 for 0 and -0 for 0|0.0 Tw 0.0 Tc (A) Tj -0 Tw [(A) -500 (B)] TJ
word spacing inside q/Q, then the outer value|5 Tw q 5 Tw (A A) Tj Q 0 -30 Td (A A) Tj
the inner level's 5 ends at Q|q 0 Tw 5 Tw Q [(A A)] TJ
the outer 5 again after the inner 0|5 Tw q 0 Tw (A) Tj Q 5 Tw 0 -30 Td (A A) Tj
after Tf and Tr|5 Tw /F1 20 Tf 5 Tw 0 Tr (A A) Tj
word spacing in TJ with kerning|3 Tw [(A A) -500 (B)] TJ
horizontal scaling 50 with kerning|50 Tz [(AB) -1000 (A)] TJ
rise 10 with kerning|10 Ts [(A) -500 (B)] TJ
stroked text (mode 1) with kerning|1 Tr [(A) -500 (B)] TJ
invisible text (mode 3), then visible|3 Tr [(A) -500 (B)] TJ 0 Tr (A) Tj
CASES
