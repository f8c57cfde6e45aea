# ExtGState resources: line parameters, overprint per side, transfer and
# halftones with their /Default and /Identity names, and the functions they
# hold (calculator programs only ever reach the calculator compiler).
. "$CASES/lib.sh"
INV="<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"
echo "== TR inverts; with TR2 /Identity beside it the fill is as without gs"
page a.pdf "0.2 g /G1 gs 0 0 50 100 re f /G2 gs 50 0 50 100 re f" \
  "/ExtGState << /G1 << /TR $INV >> /G2 << /TR $INV /TR2 /Identity >> >>"
gray a.pgm a.pdf; pixels a.pgm 25,50 75,50
echo "== a sampled, a stitching and a calculator transfer function"
mk b.pdf <<DESC
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R
   /Resources << /ExtGState << /S << /TR 5 0 R >> /T << /TR 6 0 R >> /C << /TR 7 0 R >> >> >> >>
obj 4
<< >>
stream
0.2 g q /S gs 0 0 30 100 re f Q q /T gs 30 0 30 100 re f Q q /C gs 60 0 40 100 re f Q
endstream
obj 5
<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 /Filter /ASCIIHexDecode >>
stream
ff00>
endstream
obj 6
<< /FunctionType 3 /Domain [0 1] /Functions [ $INV 8 0 R ] /Bounds [0.5] /Encode [0 1 0 1] >>
obj 7
<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>
stream
{ 1 exch sub 2 div }
endstream
obj 8
<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>
DESC
gray b.pgm b.pdf; pixels b.pgm 15,50 45,50 80,50
echo "== a calculator stream of two tokens, and one that defines a name"
mk c.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /ExtGState << /C << /TR 7 0 R >> >> >> >>
obj 4
<< >>
stream
/C gs 0 0 100 100 re f
endstream
obj 5
<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /ExtGState << /C << /TR 8 0 R >> >> >> >>
obj 6
<< >>
stream
/C gs 0 0 100 100 re f
endstream
obj 7
<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>
stream
{ 1 exch sub } { pop 0 }
endstream
obj 8
<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>
stream
{ /x exch def 0 }
endstream
DESC
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=c%d.pgm c.pdf
pixels c1.pgm 50,50
pixels c2.pgm 50,50
echo "== OP alone sets both overprints; op false wins over OP in either order"
page d.pdf "/A gs (FillOverprint == StrokeOverprint ==) PS /B gs (FillOverprint == StrokeOverprint ==) PS /A gs /C gs (FillOverprint == StrokeOverprint ==) PS" \
  "/ExtGState << /A << /OP true >> /B << /OP true /op false >> /C << /op false /OP true >> >>"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS d.pdf
echo "== line parameters: LW, LC, LJ, ML raised to 1, FL lowered to 1, D"
page e.pdf "/L gs (currentlinewidth == currentlinecap == currentlinejoin == currentmiterlimit == currentflat == currentdash == ==) PS /Nope gs" \
  "/ExtGState << /L << /LW 3 /LC 1 /LJ 2 /ML 0 /FL 5 /D [[2 1] 1] /Unknown 7 >> >>"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS e.pdf
echo "== HalftoneType 7: the default halftone, with a warning"
page f.pdf "/H gs (currenthalftone /HalftoneType get ==) PS" \
  "/ExtGState << /H << /HT << /HalftoneType 7 /Width 2 /Height 2 >> >> >>"
show -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS f.pdf
echo "== HT and TR /Default: the default halftone and the page-start transfer, in either order"
HT1="<< /HalftoneType 1 /Frequency 20 /Angle 0 /SpotFunction /Round >>"
page g.pdf "/P gs /D1 gs (currenttransfer == currenthalftone /Frequency .knownget pop =) PS /P gs /D2 gs (currenttransfer == currenthalftone /Frequency .knownget pop =) PS /P gs (0.25 currenttransfer exec = currenthalftone /Frequency get =) PS" \
  "/ExtGState << /P << /TR $INV /HT $HT1 >> /D1 << /HT /Default /TR /Default >> /D2 << /TR /Default /HT /Default >> >>"
show -q -dNODISPLAY -dBATCH -dNOPAUSE -dDOPS -c "(page start: ) print currenttransfer == currenthalftone /Frequency .knownget pop =" -f g.pdf
echo "== a Type 1 halftone with a named spot function screens a gray on a bilevel device"
page h.pdf "/H gs 0.5 g 0 0 100 100 re f" "/ExtGState << /H << /HT $HT1 >> >>"
"$QM" -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pbmraw -sOutputFile=h.pbm h.pdf
python3 -c "
d=open('h.pbm','rb').read(); b=d[d.index(b'\n',3)+1:]; b=b[b.index(b'\n')+1:] if b[:1].isdigit() else b
ones=sum(bin(x).count('1') for x in b); print('black share %.1f' % (ones/(len(b)*8)))"
echo "== a sampled transfer function of 70000 bytes is kept in a reusable stream"
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
from pdfobjs import pdf_bytes
n = 70000
data = bytes(255 - (i * 255) // (n - 1) for i in range(n))
c = b'0.2 g /S gs 0 0 100 100 re f'
objs = {1: b'<< /Type /Catalog /Pages 2 0 R >>', 2: b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        3: b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R'
           b' /Resources << /ExtGState << /S << /TR 5 0 R >> >> >> >>',
        4: b'<< /Length %d >>\nstream\n' % len(c) + c + b'\nendstream',
        5: b'<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [%d] /BitsPerSample 8 /Length %d >>\nstream\n'
           % (n, n) + data + b'\nendstream'}
open('i.pdf', 'wb').write(pdf_bytes(objs))
PY
gray i.pgm i.pdf; pixels i.pgm 50,50
