# The Producer line of the closing messages of an encrypted file: a file
# refused (no password, a wrong one) shows none, since its strings are
# cipher text until the key is known; a file opened with its password and
# repaired (its cross-reference offset moved, so that it is rebuilt) shows
# the Producer decrypted. RC4 128-bit and AES 128-bit, by qpdf.
. "$CASES/../pdf/lib.sh"
# A page and an Info dictionary of its own (strings of indirect objects are
# encrypted, those of the trailer are not).
mk plain.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>
obj 4
<< /Producer (A producer of PDF files, version 1.0) >>
trailer /Info 4 0 R
DESC
for kind in rc4 aes; do
  aes=n; [ $kind = aes ] && aes=y
  qpdf --allow-weak-crypto --object-streams=disable --encrypt user owner 128 --use-aes=$aes -- plain.pdf $kind.pdf
  cp $kind.pdf $kind-moved.pdf
  edit $kind-moved.pdf "d[:d.rindex(b'startxref')] + b'startxref\\n%d\\n%%%%EOF\\n' % (int(d[d.rindex(b'startxref') + 10:].split()[0]) + 7)"
  for run in ":$kind.pdf" "-sPDFPassword=wrong:$kind.pdf" "-sPDFPassword=user:$kind-moved.pdf"; do
    pw=${run%%:*} f=${run#*:}
    echo "== $f ${pw:-without a password}"
    show -q -dBATCH -dNOPAUSE -sDEVICE=nullpage $pw $f | grep -e '\*\*\*\*' -e '^exit'
  done
done
