# A 100000 x 100000 image mask of blank rows on the PDF writer is coded as
# CCITT G4 in a few seconds (it took over 13 under the sanitizers, nearly all
# in passing over the blank rows a byte at a time); the case has 10 seconds.
# The image XObject read back by qpdf: its dictionary, and its coded bytes
# (the MD5 of the stream as the encoder wrote it before the rows were passed
# over a word at a time: the output must not change). A second mask of 240
# rows 2000 wide, each with a dot whose place changes, has the same digest in
# both forms of the job (rows given one at a time and all at once), so the
# encoder's result does not depend on how its input is cut.
cat >huge.ps <<'PS'
<< /PageSize [7200 7200] >> setpagedevice
/row 12500 string def
gsave 7200 7200 scale
100000 100000 true [100000 0 0 -100000 0 100000] { row } imagemask
grestore showpage
PS
if ! timeout 10 "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide -sOutputFile=huge.pdf huge.ps; then
  echo "huge: failed or timed out"
fi
image() { # pdf -> the image's dictionary keys and the MD5 of its raw stream
  python3 - "$1" <<'PY'
import hashlib, json, subprocess, sys
pdf = sys.argv[1]
objs = json.loads(subprocess.run(['qpdf', '--json', pdf], capture_output=True, text=True,
                                 check=True).stdout)['qpdf'][1]
for key, obj in objs.items():
    d = obj.get('stream', {}).get('dict', {})
    if d.get('/Subtype') == '/Image':
        num = key.split()[0].split(':')[1]
        raw = subprocess.run(['qpdf', '--show-object=' + num, '--raw-stream-data', pdf],
                             capture_output=True, check=True).stdout
        parms = d.get('/DecodeParms', {})
        print(d.get('/Width'), d.get('/Height'), d.get('/ImageMask'), d.get('/Filter'),
              'K', parms.get('/K'), 'Columns', parms.get('/Columns'),
              len(raw), hashlib.md5(raw).hexdigest())
PY
}
[ -s huge.pdf ] && echo "huge: $(image huge.pdf)"
for whole in false true; do
  cat >dots.ps <<PS
/rows 240 def /w 2000 def /rb w 7 add 8 idiv def
/data rows rb mul string def
0 1 rows 1 sub { dup 7 mul w mod exch rb mul 1 index 8 idiv add data exch
  2 index 8 mod 128 exch neg bitshift put pop } for
/whole $whole def /r 0 def
gsave 300 200 scale
w rows true [w 0 0 rows neg 0 rows]
whole { { data } } { { data r rb getinterval /r r rb add def } } ifelse imagemask
grestore showpage
PS
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=duzudide -sOutputFile=dots.pdf dots.ps
  echo "dots, all at once $whole: $(image dots.pdf)"
done
