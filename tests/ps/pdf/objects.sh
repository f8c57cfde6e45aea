# Objects resolved through classic tables, object streams and hybrid files,
# and the repairs of PDF syntax the object level makes.
. "$CASES/lib.sh"
mk c.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Extra 7 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>
obj 4
<< /Filter /FlateDecode >>
stream flate
q 1 0 0 RG 0 0 m 10 10 l S Q
endstream
obj 7
[ 1 -2 3.5 (str\)ing) <414243> /A#20B true null << /K [ 8 0 R ] >> ]
obj 8
(eight)
DESC
qpdf --object-streams=generate c.pdf os.pdf
qpdf --show-xref os.pdf | grep -c compressed
echo "== the classic file and its copy with object streams print the same objects"
probe c.pdf "pdfprobe pdfwalk" > c.walk
probe os.pdf "pdfprobe pdfwalk" > os.walk
diff c.walk os.walk && cat c.walk

echo "== hybrid: objects listed only in the XRefStm stream resolve"
mk h.pdf <<'DESC'
xref hybrid
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
in 6
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
in 6
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>
objstm 6
DESC
probe h.pdf "pdfprobe pdfwalk 2 0 resolveR /Type get = ObjectStream 2 lget ="
echo "== a cross-reference stream alone"
mk s.pdf <<'DESC'
xref stream
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
in 6
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>
objstm 6
DESC
probe s.pdf "pdfprobe pdfwalk"

echo "== a reference with the wrong generation warns and resolves"
mk g.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Odd 4 1 R >>
obj 2
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
<< /Type /Page /Parent 2 0 R >>
obj 4
(four)
DESC
probe g.pdf "pdfprobe Trailer /Root oget /Odd oget = 4 1 resolveR ="
probe g.pdf "pdfprobe 5 0 resolveR =="

echo "== an object stream whose N says 5 but that holds 4 objects"
mk n.pdf <<'DESC'
xref stream
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
in 9
<< /Type /Pages /Kids [] /Count 1 >>
obj 3
in 9
(three)
obj 4
in 9
(four)
obj 5
in 9
(five)
objstm 9 5
DESC
probe n.pdf "pdfprobe 3 0 resolveR ="

echo "== names, numbers and stream keywords"
mk x.pdf <<'DESC'
header %PDF-1.2
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [9 0 R] /Count 1 >>
obj 9
<< /Type /Page /Parent 2 0 R >>
obj 3
[ /A#20B /C#4 /D#zzE ]
obj 4
<< /Filter /Fl /DecodeParms [ null ] >>
stream flate
abbreviated filter name
endstream
obj 5
<< /Filter /Foo >>
stream
data for a filter the system lacks
endstream
obj 6
<< >>
stream cr
after a lone CR
endstream
obj 7
<< /Filter /FlateDecode >>
stream flate length=500
a Length that overshoots, a filter that ends
endstream
obj 8
<< >>
stream
1.5-3 2
endstream
DESC
sed '1s/1\.2/1.1/' x.pdf > x11.pdf
probe x.pdf "pdfprobe 3 0 resolveR { =only ( ) print } forall () ="
probe x11.pdf "pdfprobe 3 0 resolveR 0 get ="
probe x.pdf "pdfprobe [ 4 5 6 7 ] { 0 resolveR true resolvestream dup 100 string readstring pop = closefile } forall"
echo "== an unknown operator that reads as a number"
probe x.pdf "pdfprobe 8 0 resolveR true resolvestream objopdict .pdfrun pstack"
echo "== the filter message does not mark the file as repaired"
probe x.pdf "pdfprobe 5 0 resolveR true resolvestream closefile Repaired = runpdfend"
echo "== object endings: misspelt, missing, run together; a negative reference"
mk r.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Neg -3 0 R >>
obj 2
<< /Type /Pages /Kids [] /Count 1 >>
obj 3 raw
(three) endjobj
obj 4 raw
(four) enbobj
obj 5 raw
(five, no endobj)
obj 6 raw
(six) endobj7 0 obj (seven) endobj
obj 8 raw
<< /Length 3 >>
stream
abc
endobj
obj 9 raw
<< /Length 3 >>
stream
xyz
endstream>>
endobj
DESC
probe r.pdf "pdfprobe [ 3 4 5 6 7 ] { 0 resolveR == } forall Trailer /Root oget /Neg oget =="
probe r.pdf "pdfprobe [ 8 9 ] { 0 resolveR true resolvestream 10 string readstring pop = } forall"
echo "== name and number trees"
mk t.pdf <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> /PageLabels << /Nums [0 (a) 4 (b) 9 (c)] >> >>
obj 2
<< /Type /Pages /Kids [] /Count 1 >>
obj 3
<< /Kids [4 0 R 5 0 R 6 0 R] >>
obj 4
<< /Limits [(apple) (cherry)] /Names [(apple) 1 (banana) 2 (cherry) 3] >>
obj 5
<< /Limits [(date) (fig)] /Names [(date) 4 (elder) 5 (fig) 6] >>
obj 6
<< /Limits [(grape) (kiwi)] /Kids [7 0 R] >>
obj 7
<< /Limits [(grape) (kiwi)] /Names [(grape) 7 (kiwi) 8] >>
DESC
probe t.pdf "pdfprobe Trailer /Root oget /Names oget /Dests oget [ (apple) (banana) (cherry) (date) (elder) (fig) (grape) (kiwi) (avocado) (zucchini) ] { 1 index exch nameoget =only ( ) print } forall pop () = Trailer /Root oget /PageLabels oget [ 0 4 9 5 ] { 1 index exch numoget =only ( ) print } forall pop () ="
