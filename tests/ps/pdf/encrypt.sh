# Encrypted documents of the standard security handler: copies of one plain
# file made by qpdf and by the generator must read back as the plain file.
. "$CASES/lib.sh"
mk plain.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Names 4 0 R /Metadata 7 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>
obj 4
[(four) (vier) [6 0 R]]
obj 5
<< >>
stream
0 0 m 10 10 l S
1 1 m 5 5 l S
endstream
obj 6
(six)
obj 7
<< /Type /Metadata /Subtype /XML >>
stream
<x:xmpmeta>plain metadata</x:xmpmeta>
endstream
trailer /Info << /Producer (mkpdf) >> /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]
DESC
crypt() { python3 "$CASES/../../tools/pdfcrypt.py" "$@"; }
probe plain.pdf "pdfprobe pdfwalk" > plain.txt
# same FILE [SWITCHES]: the walk of FILE against the plain file's.
same() {
  local f=$1; shift
  probe "$f" "pdfprobe pdfwalk" "$@" > walk.txt
  if diff -a plain.txt walk.txt > /dev/null; then echo "$f $*: reads as the plain file"
  else echo "$f $*: differs"; diff -a plain.txt walk.txt; fi
}
enc() { qpdf --allow-weak-crypto --static-id plain.pdf "$1" --encrypt "$2" "$3" $4 --; }

echo "== RC4 40-bit, empty user password: opens without a password"
enc r2.pdf "" o 40
grep -a -c '/R 2' r2.pdf
same r2.pdf
echo "== RC4 128-bit with user password u and owner password o"
enc r3.pdf u o "128 --use-aes=n"
show -dNODISPLAY -dBATCH -dNOPAUSE r3.pdf
same r3.pdf -sPDFPassword=u
same r3.pdf -sPDFPassword=o
show -dNODISPLAY -dBATCH -dNOPAUSE -sPDFPassword=x r3.pdf
show -dNODISPLAY -dBATCH -dNOPAUSE -sPDFPassword=$(printf 'caf\351') r3.pdf
echo "== AES-128 (revision 4), and a copy with metadata in the clear"
enc r4.pdf u o "128 --use-aes=y"
same r4.pdf -sPDFPassword=u
enc r4m.pdf u o "128 --use-aes=y --cleartext-metadata"
grep -a -c 'plain metadata' r4m.pdf
same r4m.pdf -sPDFPassword=o
echo "== AES-256 (revision 5) with either password; a changed Perms; revision 6"
enc r5.pdf u o "256 --force-R5"
for p in u o; do
  probe r5.pdf "pdfprobe pdfwalk" -sPDFPassword=$p | grep -v Extensions | sed 's/^obj #1: .*//' > w5.txt
  grep -v '^obj #1' plain.txt | diff -a - <(grep -v '^$' w5.txt) > /dev/null && echo "r5.pdf $p: reads as the plain file"
done
edit r5.pdf "(lambda i: d[:i] + (b'00' if d[i:i + 2] != b'00' else b'11') + d[i + 2:])(d.index(b'/Perms <') + 10)"
show -dNODISPLAY -dBATCH -dNOPAUSE -sPDFPassword=u r5.pdf
enc r6.pdf u o 256
show -dNODISPLAY -dBATCH -dNOPAUSE -sPDFPassword=u r6.pdf
echo "== generated: P as an unsigned number, no ID, StrF Identity, a bad Length"
crypt plain.pdf p.pdf R=3 P=4294967292
grep -a -o '/P [0-9]*' p.pdf
same p.pdf
crypt plain.pdf noid.pdf R=3 noid
probe noid.pdf "pdfprobe 6 0 resolveR = 4 0 resolveR 0 get ="
crypt plain.pdf idn.pdf R=4 strf=Identity stmf=StdCF
grep -a -c '(four)' idn.pdf
same idn.pdf
crypt plain.pdf v2.pdf R=4 strf=StdCF stmf=StdCF user=u
same v2.pdf -sPDFPassword=u
crypt plain.pdf l44.pdf R=3 length=44
show -dNODISPLAY -dBATCH -dNOPAUSE l44.pdf
