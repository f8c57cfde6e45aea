# Fonts of a document across its pages: a font made on one page is kept for
# the pages after it, which must draw as a new page's own font would: each
# resource with its own Widths (two resources over one font program), the
# form's font resource before the page's of the same name, the page's
# after the form, text inside q/Q, resources inherited from the page tree,
# a Type 3 font; a program that needs repairs gives its messages on every
# page that uses it; a device that wants ToUnicode maps gets them, and a
# page's own copy of each kept font.
. "$CASES/lib.sh"
tools=$CASES/../../tools
sqfont Sq 4711 "/.notdef { 0 500 hsbw endchar } ND" > sq.txt
sqfont Bad 99999999 "" > bad.txt
t1asm -b sq.txt sq.pfb && t1asm -b bad.txt bad.pfb || exit 1
# doc OUT.pdf: pages of 100 x 100 points from the lines "CONTENT|RESOURCES"
# on standard input (RESOURCES: "-" for those of the page tree); objects
# from 100 on follow from the environment's OBJS ("N=VALUE" lines; a value
# "file:PATH" is a stream of that file, "cs:DATA" a stream of DATA and
# "form:DATA|RESOURCES" a form).
doc() {
  cat > pages.txt
  python3 - "$1" <<'PY'
import os, sys
sys.path.insert(0, os.environ['CASES'] + '/../../tools')
from pdfobjs import pdf_bytes
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>'}
kids = []
n = 3
for line in open('pages.txt').read().splitlines():
    content, res = line.split('|')
    kids.append(b'%d 0 R' % n)
    r = b'' if res == '-' else b' /Resources ' + res.encode()
    objs[n] = b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents %d 0 R%s >>' % (n + 1, r)
    objs[n + 1] = b'<< /Length %d >>\nstream\n%s\nendstream' % (len(content), content.encode())
    n += 2
for line in os.environ.get('OBJS', '').splitlines():
    k, v = line.split('=', 1)
    if v.startswith('file:'):
        data = open(v[5:], 'rb').read()
        v = b'<< /Length %d >>\nstream\n' % len(data) + data + b'\nendstream'
    elif v.startswith('cs:'):
        v = b'<< /Length %d >>\nstream\n%s\nendstream' % (len(v) - 3, v[3:].encode())
    elif v.startswith('form:'):
        c = v[5:].split('|')
        v = b'<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources %s /Length %d >>\nstream\n%s\nendstream' % (
            c[1].encode(), len(c[0]), c[0].encode())
    else:
        v = v.encode()
    objs[int(k)] = v
objs[2] = b'<< /Type /Pages /Kids [%s] /Count %d %s >>' % (b' '.join(kids), len(kids), os.environ.get('TREE', '').encode())
open(sys.argv[1], 'wb').write(pdf_bytes(objs))
PY
}
# pages FILE.pdf [SWITCHES...]: the document at 72 dpi, its messages, and
# the ink box of each page.
pages() {
  local f=$1; shift
  rm -f p-*.pgm
  show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=p-%d.pgm "$@" "$f"
  for p in $(ls p-*.pgm | sort -t- -k2 -n); do ink "$p"; done
}
DESC="<< /Type /FontDescriptor /FontName /Sq /Flags 32 /FontFile 110 0 R >>"
BADDESC="<< /Type /FontDescriptor /FontName /Bad /Flags 32 /FontFile 111 0 R >>"
export OBJS="100=<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FirstChar 65 /LastChar 66 /Widths [1000 500] /FontDescriptor 102 0 R >>
101=<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FirstChar 65 /LastChar 66 /Widths [1500 500] /FontDescriptor 102 0 R >>
102=$DESC
103=<< /Type /Font /Subtype /Type1 /BaseFont /Bad /FontDescriptor 104 0 R >>
104=$BADDESC
105=form:BT /F1 40 Tf 10 30 Td (AB) Tj ET|<< /Font << /F1 101 0 R >> >>
106=<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /sq 107 0 R >> /Encoding << /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 /Widths [1200] >>
107=cs:1200 0 0 0 800 800 d1 0 0 800 800 re f
110=file:sq.pfb
111=file:bad.pfb"
A="BT /F1 40 Tf 10 30 Td (AB) Tj ET"
echo "== one font program, two resources: A at 10, B after the file's advance (40 or 60 points) on each page"
doc widths.pdf <<P
$A|<< /Font << /F1 100 0 R >> >>
$A|<< /Font << /F1 101 0 R >> >>
$A|<< /Font << /F1 100 0 R >> >>
q 1 0 0 1 0 -20 cm $A Q|<< /Font << /F1 101 0 R >> >>
P
pages widths.pdf
echo "== the form's F1 (the wide one) before the page's; the page's after the form (drawn white)"
doc form.pdf <<P
$A|<< /Font << /F1 100 0 R >> >>
/X Do|<< /Font << /F1 100 0 R >> /XObject << /X 105 0 R >> >>
1 g /X Do 0 g $A|<< /Font << /F1 100 0 R >> /XObject << /X 105 0 R >> >>
/X Do|<< /Font << /F1 100 0 R >> /XObject << /X 105 0 R >> >>
P
pages form.pdf
echo "== resources of the page tree, text in q/Q, a Type 3 glyph (1200 units)"
TREE="/Resources << /Font << /F1 100 0 R /F3 106 0 R >> >>" doc tree.pdf <<P
q $A Q|-
q BT /F3 40 Tf 10 30 Td (AA) Tj ET Q|-
$A|-
BT /F3 40 Tf 10 30 Td (A) Tj ET|-
P
TREE="/Resources << /Font << /F1 100 0 R /F3 106 0 R >> >>" pages tree.pdf
echo "== a program with repairs: its messages for each of the three pages"
doc bad.pdf <<P
$A|<< /Font << /F1 103 0 R >> >>
$A|<< /Font << /F1 103 0 R >> >>
$A|<< /Font << /F1 103 0 R >> >>
P
pages bad.pdf
echo "== a CFF program (read-only once made) and a TrueType one on three pages: the same marks on each"
/usr/bin/python3 "$CASES/../../make_cff_fonts.py" . || exit 1
OBJS="100=<< /Type /Font /Subtype /Type1 /BaseFont /Sq /FontDescriptor 102 0 R >>
101=<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+DejaVuSans /Encoding /WinAnsiEncoding /FontDescriptor 103 0 R >>
102=<< /Type /FontDescriptor /FontName /Sq /Flags 32 /FontFile3 110 0 R >>
103=<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontFile2 111 0 R >>
110=file:Sq.cff
111=file:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" doc cff.pdf <<P
BT /F1 40 Tf 10 50 Td (AB) Tj /F2 20 Tf 0 -40 Td (Hi) Tj ET|<< /Font << /F1 100 0 R /F2 101 0 R >> >>
BT /F1 40 Tf 10 50 Td (AB) Tj /F2 20 Tf 0 -40 Td (Hi) Tj ET|<< /Font << /F1 100 0 R /F2 101 0 R >> >>
BT /F2 20 Tf 10 10 Td (Hi) Tj /F1 40 Tf 0 40 Td (AB) Tj ET|<< /Font << /F1 100 0 R /F2 101 0 R >> >>
P
pages cff.pdf
echo "== the same pages through the PDF writer: each page's text with its font, read back"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide -sOutputFile=w.pdf widths.pdf 2>&1
echo "exit $?"
pdftoppm -r 72 -gray w.pdf w
for p in w-*.pgm; do ink "$p"; done
echo "== the CFF and TrueType pages through the PDF writer: each program read once for the document,"
echo "   each page drawn with its own copy of the fonts (the marks and the text of each page)"
"$QM" -q -dBATCH -dNOPAUSE -dPDFPROFILE -sDEVICE=duzudide -sOutputFile=c.pdf cff.pdf 2>&1 |
  awk '$NF ~ /^read(Type1C|truetype)$/ { print $NF, "runs", $2 }' | LC_ALL=C sort
pdftoppm -r 72 -gray c.pdf c
for p in c-*.pgm; do ink "$p"; done
for p in 1 2 3; do echo "page $p text: $(pdftotext -f $p -l $p c.pdf - | tr -s '\n\f' ' ')"; done
echo "== .pdffontglobalcopy: local dictionaries, arrays and strings copied into global VM with their"
echo "   access, shared parts and cycles kept, the top FID left out; a local file refuses the copy"
show -q -dNODISPLAY -dBATCH -c "
/a [1 (two) {3 exch}] def
/d << /a a /b a /s (abc) readonly /n (x) noaccess /e 1 dict readonly /g systemdict >> def
d /self d put
d .pdffontglobalcopy =only ( ) print
dup gcheck =only ( ) print dup /a get gcheck =only ( ) print dup /a get a eq =only ( ) print
dup /a get 2 get dup xcheck =only ( ) print gcheck =only ( ) print
dup /a get 1 get gcheck =only ( ) print dup /a get 1 get =only ( ) print
dup /a get 1 index /b get eq =only ( ) print dup /self get 1 index eq =only ( ) print
dup /s get dup wcheck =only ( ) print rcheck =only ( ) print dup /n get rcheck =only ( ) print
dup /e get dup gcheck =only ( ) print wcheck =only ( ) print dup /g get systemdict eq =only ( ) print
length d length eq =
/Helvetica findfont dup length dict copy .pdffontglobalcopy pop dup /FID known =only ( ) print
length /Helvetica findfont length 1 sub eq =
<< /f (abc) 0 () /SubFileDecode filter /x [1] >> .pdffontglobalcopy =only ( ) print dup gcheck =only ( ) print /x get gcheck =
systemdict .pdffontglobalcopy exch systemdict eq =only ( ) print =
currentglobal true setglobal << /k [1] >> exch setglobal .pdffontglobalcopy exch gcheck =only ( ) print =
{ 1 .pdffontglobalcopy } stopped =only ( ) print \$error /errorname get ==
"
