# Encryption with the standard security handler (RC4): the encrypted file
# opens with the user password in qpdf, pikepdf and poppler, decrypts to
# every string (hex ones and those inside arrays too) and the same page;
# key lengths, revisions and permissions; each refused combination fails
# the open with its message, and no file is written in clear.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide "$@" 2>&1; }
cat > doc.ps <<'PS'
[ /Title (Secret title) /Author <414243> /DOCINFO pdfmark
[ /Rect [0 0 100 100] /Contents (note \(x\)) /ANN pdfmark
[ /Title (Chapter) /OUT pdfmark
[ /_objdef {a} /type /dict /OBJ pdfmark
[ {a} << /S [(in array) <4445>] >> /PUT pdfmark
[ /Rect [0 0 10 10] /Data {a} /ANN pdfmark
1 0 0 setrgbcolor 100 100 200 200 rectfill
0 0 1 setrgbcolor 300 300 moveto 400 500 lineto 10 setlinewidth stroke showpage
PS
run -o plain.pdf doc.ps
run -sOwnerPassword=o -sUserPassword=u -o enc.pdf doc.ps; echo "exit $?"
qpdf --check --password=u enc.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
qpdf --show-encryption --password=u enc.pdf | grep -E '^(R|P) ='
for w in Secret note Chapter 'in array' 'q 0.1'; do
    echo "'$w' in the encrypted file: $(grep -a -c "$w" enc.pdf)"
done
qpdf --decrypt --password=u enc.pdf dec.pdf
/usr/bin/python3 - <<'PY'
import pikepdf
enc = pikepdf.open('enc.pdf', password='u')
print('Encrypt /Length', int(enc.trailer.Encrypt.Length), '/V', int(enc.trailer.Encrypt.V))
plain = pikepdf.open('plain.pdf')
for name in ('dec.pdf', 'plain.pdf'):
    p = pikepdf.open(name)
    a = p.pages[0].Annots
    print(name, str(p.docinfo.Title), bytes(p.docinfo.Author), str(p.Root.Outlines.First.Title),
          bytes(a[0].Contents), [bytes(x) for x in a[1].Data.S],
          'same content' if p.pages[0].Contents.read_bytes() == plain.pages[0].Contents.read_bytes() else 'other content')
PY
pdftoppm -r 36 -upw u enc.pdf enc; pdftoppm -r 36 plain.pdf plain
cmp -s enc-1.ppm plain-1.ppm && echo "pdftoppm -upw u: the plain raster"
# Key lengths, revisions and permissions; the refusals.
for args in "-dKeyLength=128 -dEncryptionR=3" "-dKeyLength=56 -dEncryptionR=3" \
            "-dKeyLength=60 -dEncryptionR=3" "-dKeyLength=128" "-dPermissions=-8" \
            "-dPermissions=-44" "-dPermissions=-260" "-dPDFX -dKeyLength=128" \
            "-dCompatibilityLevel=1.3 -dKeyLength=128 -dEncryptionR=3"; do
    rm -f k.pdf
    msg=$(run -sOwnerPassword=o -sUserPassword=u $args -o k.pdf doc.ps | head -1)
    echo "$args: ${msg:-ok}"
    if [ -s k.pdf ]; then
        echo "  $(qpdf --show-encryption --password=u k.pdf | grep -E '^(R|P) =' | tr '\n' ' ')$(
            /usr/bin/python3 -c "import pikepdf; print('/Length', int(pikepdf.open('k.pdf', password='u').trailer.Encrypt.Length))")"
        pdfinfo -upw u k.pdf | grep Encrypted
    fi
done
rm -f k.pdf
echo "user password alone: $(run -sUserPassword=u -o k.pdf doc.ps | head -1)"
echo "key length alone: $(run -dKeyLength=40 -o k.pdf doc.ps | head -1)"
# Set in a job: the document begun is dropped and the new one encrypted;
# a refused key length is a rangecheck from setpagedevice.
run -o job.pdf -c '<< /OwnerPassword (o) /UserPassword (u) >> setpagedevice' -f doc.ps
qpdf --show-encryption --password=u job.pdf | grep -E '^R ='
run -o job2.pdf -c '<< /OwnerPassword (o) /KeyLength 60 /EncryptionR 3 >> setpagedevice' | grep -a -E 'multiple|Error' | sort -u
