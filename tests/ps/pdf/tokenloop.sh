# The token loop of content streams and objects: what each kind of token
# does, with the pages it draws and the messages it gives. Each page paints
# gray squares in cells of a 10 x 10 grid (the map prints a dark cell as #,
# a gray one as +) after the tokens of its case:
#   1 operands of every kind before their operators: numbers, strings, hex
#     strings, arrays, dictionaries, names (one with a # escape that names
#     the XObject it draws), true, false and null (marked content);
#   2 unknown operators: one dropped with its operands, one glued to its
#     operand, and a malformed number, which leaves the next operator short
#     of operands (the rest of the stream is skipped);
#   3 a reading error (a bad hex string) ends the stream: what came before
#     is drawn, nothing after;
#   4 5000 operands before an operator (the stack grows past its first
#     block) and a form XObject that runs its own stream;
#   5 objects whose "endobj" is glued to what follows, and a page whose
#     content comes from two streams.
. "$CASES/lib.sh"
cat >p.desc <<'DESC'
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 /MediaBox [0 0 100 100] >>
obj 3
<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Resources << /XObject << /X1 20 0 R >> >> >>
obj 4
<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>
obj 5
<< /Type /Page /Parent 2 0 R /Contents 12 0 R >>
obj 6
<< /Type /Page /Parent 2 0 R /Contents 13 0 R /Resources << /XObject << /F 21 0 R >> >> >>
obj 7
<< /Type /Page /Parent 2 0 R /Contents [14 0 R 15 0 R] >>
obj 10
<< >>
stream
/Tag << /A true /B false /C null /D [1 2.5 (s) <41>] >> BDC
0 g 0 0 10 10 re f
[3 1] 0 d 0.5 g 20 0 10 10 re f []0 d
EMC
/X#31 Do
/Span <</Alt (a\)b) /E [ /x /y#20z ] >> BDC 0 g 90 90 10 10 re f EMC
endstream
obj 11
<< >>
stream
0 g 0 0 10 10 re f
1 2 3 frob 0 g 20 20 10 10 re f
0 g 30 30 10 10 re f30
0 g 40 40 10 10 re f
0.5.5 g 10 10 10 10 re f
endstream
obj 12
<< >>
stream
0 g 0 0 10 10 re f
0 90 10 10 re <zz> f
0 g 50 50 10 10 re f
endstream
obj 13
<< >>
stream
DESC
python3 -c "print(' '.join(str(i % 7) for i in range(5000)) + ' 0 g 40 40 10 10 re f')" >>p.desc
cat >>p.desc <<'DESC'
/F Do
endstream
obj 14
<< >>
stream
0 g 0 0 10 10 re
endstream
obj 15
<< >>
stream
f 0.5 g 80 0 10 10 re f
endstream
obj 20
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>
stream
0.5 g 40 40 10 10 re f
endstream
obj 21
<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>
stream
0.5 g 60 60 10 10 re f (unused) [1 2] <<>> /n
endstream
DESC
mk p.pdf <p.desc
# Object 7 (the last page) ends in "endobj" glued to the next object's
# header; the header keeps its offset.
edit p.pdf "d.replace(b'>>\\nendobj\\n10 0 obj', b'>>\\n endobj10 0 obj', 1)"
grep -c ' endobj10 0 obj' p.pdf
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -sOutputFile=p%d.pgm p.pdf >out.txt 2>err.txt
echo "exit $?"
cat out.txt err.txt
# The map of each page: a row of the grid a line, top row first.
python3 - p?.pgm <<'PY'
import sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, px = int(fields[1]), data[pos + 1:]
    print(path)
    for row in range(10):
        y = row * 10 + 5
        line = ''
        for col in range(10):
            v = px[y * w + col * 10 + 5]
            line += '#' if v < 64 else '+' if v < 192 else '.'
        print(' ', line)
PY
# The loop over a file read from a procedure (which the scan waits for) and
# over one read from a string: the same operands reach the operators, the
# unknown operator and the reading error give the same messages.
text='1 op /a#62 op (s) op [1 /x] op << /k 2 >> op 3 foo 4 op true op null op <zz> 9 op'
for src in "{ /n n 1 add def n 1 eq { ($text) } { () } ifelse }" "($text)"; do
  probe p.pdf "pdfprobe /n 0 def $src 0 () /SubFileDecode filter
    << /op { == } ([) cvn /mark load (]) cvn dup load (<<) cvn /mark load (>>) cvn dup load
       (%%EOF) cvn { (eof) = } >> .pdfrun (done) = count ="
done
