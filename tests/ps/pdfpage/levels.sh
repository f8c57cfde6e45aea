# The levels of the PDF graphics state and the messages of content streams
# that do not keep to the rules; a damaged page does not carry over.
. "$CASES/lib.sh"
echo "== q q Q: too many q's"
page a.pdf "q q Q"
show -dNODISPLAY -dBATCH -dNOPAUSE a.pdf
echo "== a lone Q: too many Q's, and the repair notice"
page b.pdf "Q"
show -dNODISPLAY -dBATCH -dNOPAUSE b.pdf
echo "== '-' is taken as 0; '.' as 0.; QBT as Q"
page c.pdf "q 0 0 m - 10 l . 20 l S QBT"
show -q -dNODISPLAY -dBATCH -dNOPAUSE c.pdf
echo "== an unknown operator between BX and EX says nothing"
page d.pdf "BX 1 2 frob EX 0 0 10 10 re f"
show -q -dNODISPLAY -dBATCH -dNOPAUSE d.pdf
echo "== page 1 leaves two numbers, a colour, a q and a clip: page 2 starts clean"
mk e.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>
obj 4
<< >>
stream
q 1 0 0 rg 0 0 10 10 re W n 0 0 100 100 re f 1 2
endstream
obj 5
<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>
obj 6
<< >>
stream
20 20 60 60 re f
endstream
DESC
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=e%d.ppm e.pdf
pixels e1.ppm 5,95 50,50
pixels e2.ppm 50,50 5,95
echo "== an error ends the stream with a report; the next stream and page run"
mk f.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>
obj 4
<< >>
stream
q 0.5 g /x w 0 0 100 100 re f
endstream
obj 5
<< >>
stream
0 0 50 50 re f
endstream
obj 6
<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>
obj 7
<< >>
stream
[ -1 ] 0 d 50 50 50 50 re f
endstream
DESC
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=f%d.pgm f.pdf
pixels f1.pgm 25,75 75,25
pixels f2.pgm 75,25
echo "== colour operators with too few operands take nothing from below"
page g.pdf "1 rg 0 0 100 100 re f 0.5 sc 1 0 k"
show -q -dBATCH -dNOPAUSE -r72 -sDEVICE=pgmraw -sOutputFile=g.pgm g.pdf
pixels g.pgm 50,50
echo "== q nested past the dictionary stack"
python3 -c "print('q ' * 3000 + '0 0 10 10 re f')" > deep.txt
page h.pdf "$(cat deep.txt)"
show -q -dNODISPLAY -dBATCH -dNOPAUSE h.pdf
