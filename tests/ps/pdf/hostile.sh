# Numbers in a damaged or hostile file size nothing the file does not back:
# each file below is refused or read at once, in little memory.
. "$CASES/lib.sh"
base() {
  mk "$1" <<DESC
$2
pad 500
obj 1
<< /Type /Catalog /Pages 2 0 R >>
obj 2
$3
<< /Type /Pages /Kids [3 0 R] /Count 1 >>
obj 3
$3
<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>
$4
DESC
}
# run FILE: qm on the file, within 60 seconds and 2 GB of memory.
run() {
  /usr/bin/time -f '%M' -o rss.txt timeout 60 "$QM" -dNODISPLAY -dBATCH -dNOPAUSE "$1" >out.txt 2>err.txt
  echo "exit $?"
  grep -a -e '^Error' -e '^   \*\*\*\*' out.txt err.txt | sed 's/^[a-z]*\.txt://' | sort -u
  [ "$(tail -1 rss.txt)" -lt 2000000 ] && echo "memory ok"
}
echo "== a subsection that claims two thousand million entries"
base a.pdf
edit a.pdf "d.replace(b'xref\n0 4\n', b'xref\n0 2000000000\n')"
run a.pdf
echo "== a subsection that starts at object two thousand million"
base b.pdf
edit b.pdf "d.replace(b'xref\n0 4\n', b'xref\n2000000000 4\n')"
run b.pdf
echo "== a cross-reference stream with Size and an Index range of 2147483647"
base c.pdf "xref stream"
edit c.pdf "d.replace(b'/Size 5', b'/Size 2147483647').replace(b'/Index [1 4]', b'/Index [1 2147483647]')"
grep -a -c 'Index \[1 2147483647\]' c.pdf
run c.pdf
echo "== an object stream that says it holds 2147483647 objects"
base d.pdf "xref stream" "in 7" "objstm 7 2147483647"
run d.pdf
echo "== a stream Length of 2147483647, and a Length that refers to its own stream"
base e.pdf "" "" "obj 4
<< >>
stream length=2147483647
data
endstream"
"$QM" -q -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -sPDFFILE=e.pdf "$CASES/probe.ps" -c "pdfprobe 4 0 resolveR true resolvestream 100 string readstring pop length =" 2>&1 | undump | head -3
base f.pdf "" "" "obj 4
<< >>
stream length=4_0_R
data
endstream"
timeout 60 "$QM" -q -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -sPDFFILE=f.pdf "$CASES/probe.ps" -c "pdfprobe 4 0 resolveR true resolvestream 100 string readstring pop length =" > f.txt 2>&1; echo "exit $?"
grep -a -e '^Error' -e '^ *\*\*\*\*' -e '^[0-9]' f.txt
echo "== an external stream file: refused in the restricted mode, read without it"
echo "outside data" > ext.txt
base g.pdf "" "" "obj 4
<< /F (ext.txt) >>
stream length=0

endstream"
for safe in .setsafe ""; do
  "$QM" -q -dNOSAFER -dNODISPLAY -dBATCH -dNOPAUSE -c "(g.pdf) (r) file $safe runpdfbegin 4 0 resolveR true resolvestream 100 string readstring pop == runpdfend" 2>&1 | undump | head -3
done
