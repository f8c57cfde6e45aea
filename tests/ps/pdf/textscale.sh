# Text at a scale that is infinite or absurd (a font size and horizontal
# scaling of 1e38, a text matrix of -1e38): the string is an error, the rest
# of its content stream is skipped and the page (its line drawn before the
# text) comes out, at once. Fonts: Helvetica by name and an embedded
# TrueType program; an em of 1e12 points is no error.
. "$CASES/lib.sh"
tt() {
  PYTHONPATH="$CASES/../../tools" python3 "$CASES/../../tools/fontfilepdf.py" "$1" "$2" \
    "<< /Type /Font /Subtype /TrueType /BaseFont /XYZABC+DejaVuSans /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>" \
    FontFile2 /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
}
named() {
  one "$1" "" "obj 4
<< >>
stream
$2
endstream
obj 5
<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
  edit "$1" "d.replace(b'/MediaBox [0 0 100 100] >>', b'/MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>')"
}
E38=1$(printf '0%.0s' $(seq 38))
while IFS='|' read -r kind content; do
  echo "== $kind: $content"
  $kind a.pdf "0 0 m 100 100 l S $content"
  timeout 20 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -sOutputFile=a.pgm a.pdf >out.txt 2>&1
  echo "exit $?"
  grep -a -e '^Error' -e 'Error:' out.txt | sort -u
  pgmhead a.pgm | sed 's/^a.pgm //'
done <<CASES
named|BT /F1 $E38 Tf $E38 Tz 10 10 Td (a) Tj ET
named|BT /F1 1e38 Tf 1e38 Tz (a) Tj ET
named|BT /F1 10 Tf -1e38 0 0 1 6 41 Tm (a) Tj ET
named|BT /F1 10 Tf 1e30 0 0 1e30 6 41 Tm (a) Tj ET
tt|BT /F1 10 Tf -1e38 0 0 1 6 41 Tm (a) Tj ET
tt|BT /F1 $E38 Tf $E38 Tz (a) Tj ET
tt|BT /F1 1e12 Tf (a) Tj ET
CASES
