# The misspelt endobj forms the reader tolerates (enbobj, endjobj) end an
# object of an encrypted file as endobj does: its strings, nested ones too,
# come out decrypted. The plain file reads the same with the misspellings.
. "$CASES/lib.sh"
mk plain.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R >>
obj 4
(four)
obj 5
[(five) << /S (six) >>]
trailer /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]
DESC
python3 "$CASES/../../tools/pdfcrypt.py" plain.pdf rc4.pdf R=3
# misspell FILE: object 4 ends with enbobj, object 5 with endjobj (the
# line end before it dropped, so that no offset moves).
misspell() {
  edit "$1" "__import__('re').sub(rb'(4 0 obj\n[^\n]*\n)endobj', rb'\1enbobj', d, count=1)"
  edit "$1" "__import__('re').sub(rb'(5 0 obj\n[^\n]*)\nendobj', rb'\1endjobj', d, count=1)"
  grep -a -c -e enbobj -e endjobj "$1"
}
for f in plain rc4; do
  echo "== $f"
  misspell $f.pdf
  probe $f.pdf "pdfprobe 4 0 resolveR == 5 0 resolveR dup 0 get == 1 get /S get =="
done
