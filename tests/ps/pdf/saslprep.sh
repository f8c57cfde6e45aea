# Passwords of AES-256 documents (revision 5) are prepared by SASLprep
# before they are checked: a no-break space is a space, a soft hyphen is
# dropped, a ligature and a decomposed letter take their NFKC forms. qpdf
# encrypts with the prepared passwords; the reader is given other spellings
# of them and must read the catalog's string and draw the page's box. A wrong
# password and text the profile refuses (a control character) fail. A file
# whose writer did not prepare its password (a no-break space left in it)
# opens with that password as given.
. "$CASES/lib.sh"
mk plain.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /X (secret) >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>
obj 4
<< >>
stream
10 20 30 40 re f
endstream
trailer /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]
DESC
user=$'caf\xc3\xa9 fi pass'            # cafe with e acute, then " fi pass"
owner=$'\xc3\x85ngstr\xc3\xb6m'        # Angstrom with A ring and o diaeresis
try() {
  echo "-- $1"
  probe $f "pdfprobe Trailer /Root oget /X oget ==" -sPDFPassword="$2" | grep -v -e '^E:    \*\*\*\* >>>>' -e 'produced by'
  "$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=p.pgm -sPDFPassword="$2" $f >/dev/null 2>&1 || return 0
  python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pgm import pnm_fields
d = open('p.pgm', 'rb').read()
f, pos = pnm_fields(d, 0, 4)
w, h = int(f[1]), int(f[2]); px = d[pos + 1:]
pts = [(x, y) for y in range(h) for x in range(w) if px[y * w + x] < 128]
print('page ink:', min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))
PY
}
for r in 5; do
  f=r$r.pdf
  force=--force-R5
  qpdf --static-id plain.pdf $f --encrypt "$user" "$owner" 256 $force --
  echo "== revision $(grep -a -o '/R [0-9]' $f)"
  try "the user password as prepared" "$user"
  try "a no-break space, a soft hyphen and the fi ligature" $'caf\xc3\xa9\xc2\xa0\xef\xac\x81 pa\xc2\xadss'
  try "e and a combining acute accent" $'cafe\xcc\x81 fi pass'
  try "the owner password decomposed" $'A\xcc\x8angstro\xcc\x88m'
  try "a wrong password" $'caf\xc3\xa9 fi pas'
  try "a control character the profile refuses" $'caf\xc3\xa9 fi pass\x01'
  qpdf --static-id plain.pdf $f.raw --encrypt $'a\xc2\xa0b' o 256 $force --
  f=$f.raw
  try "a password its writer did not prepare, as given" $'a\xc2\xa0b'
done
echo "-- the file opened with the password as given leaves nothing on the operand stack"
"$QM" -q -dNODISPLAY -dBATCH -dNOSAFER -sPDFPassword=$'a\xc2\xa0b' -c "(r5.pdf.raw) (r) file runpdfbegin (operands: ) print count =" 2>&1
