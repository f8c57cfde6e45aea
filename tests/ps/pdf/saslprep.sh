# Passwords of AES-256 (revision 5) documents are prepared by SASLprep before
# they are checked: a no-break space is a space, a soft hyphen is dropped, a
# ligature and a decomposed letter take their NFKC forms. qpdf encrypts with
# the prepared passwords; the reader is given other spellings of them. A
# wrong password and text the profile refuses (a control character) fail.
. "$CASES/lib.sh"
mk plain.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /X (secret) >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R >>
trailer /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]
DESC
user=$'caf\xc3\xa9 fi pass'            # cafe with e acute, then " fi pass"
owner=$'\xc3\x85ngstr\xc3\xb6m'        # Angstrom with A ring and o diaeresis
qpdf --static-id plain.pdf r5.pdf --encrypt "$user" "$owner" 256 --force-R5 --
grep -a -c '/R 5' r5.pdf
try() {
  echo "-- $1"
  probe r5.pdf "pdfprobe Trailer /Root oget /X oget ==" -sPDFPassword="$2" | grep -v -e '^E:    \*\*\*\* >>>>' -e 'produced by'
}
try "the user password as prepared" "$user"
try "a no-break space, a soft hyphen and the fi ligature" $'caf\xc3\xa9\xc2\xa0\xef\xac\x81 pa\xc2\xadss'
try "e and a combining acute accent" $'cafe\xcc\x81 fi pass'
try "the owner password decomposed" $'A\xcc\x8angstro\xcc\x88m'
try "a wrong password" $'caf\xc3\xa9 fi pas'
try "a control character the profile refuses" $'caf\xc3\xa9 fi pass\x01'
