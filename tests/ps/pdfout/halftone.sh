# Halftones in ExtGState /HT, written only with PreserveHalftoneInfo: a
# screen is a HalftoneType 1 whose spot function is named when a predefined
# one builds the same cell (1 - x*x - y*y is SimpleDot, {pop} LineX), else
# sampled from the screen's cell; equal screens share one object; a colour
# screen is a HalftoneType 5 of per-colorant screens, where a device without
# some colorants names the screens it has.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false -r72 "$@" 2>&1; }
objects() {  # FILE: the ExtGState, halftone and function objects qpdf shows
  for o in $(grep -a -o '^[0-9]* 0 obj' "$1" | cut -d' ' -f1 | sort -n); do
    v=$(qpdf --show-object=$o "$1")
    case "$v" in *ExtGState*|*Halftone*|*FunctionType*) echo "$o: $v";; esac
  done
}
cat > ht.ps <<'PS'
/tri { newpath moveto 40 0 rlineto 0 40 rlineto fill } def
/round { dup mul exch dup mul add 1 exch sub } def
20 45 /round load setscreen 10 10 tri
20 45 /round load setscreen 60 10 tri
30 0 /round load 25 15 /round load 20 75 {pop} 40 45 /round load setcolorscreen 10 60 tri
20 30 { 0.7 mul exch 0.2 mul add 0.9 div } setscreen 60 60 tri
showpage
PS
echo "--- default: no halftone"
run -o off.pdf ht.ps; qpdf --check off.pdf >/dev/null && echo "check ok"
objects off.pdf | grep -c '/HT'
echo "--- RGB device"
run -dPreserveHalftoneInfo=true -o rgb.pdf ht.ps; qpdf --check rgb.pdf >/dev/null && echo "check ok"
objects rgb.pdf
echo "--- gray device"
run -dPreserveHalftoneInfo=true -sProcessColorModel=DeviceGray -o gray.pdf ht.ps
qpdf --check gray.pdf >/dev/null && echo "check ok"
objects gray.pdf
echo "--- the sampled spot function is the screen's cell"
python3 - rgb.pdf <<'PY'
import re, subprocess, sys
f = sys.argv[1]
objs = subprocess.run(['qpdf', '--show-xref', f], capture_output=True, text=True).stdout
fn = None
for n in re.findall(r'^(\d+)/0:', objs, re.M):
    m = re.search(r'/SpotFunction (\d+) 0 R', subprocess.run(
        ['qpdf', '--show-object=' + n, f], capture_output=True, text=True).stdout)
    fn = fn or (m and int(m.group(1)))
data = subprocess.run(['qpdf', '--show-object=%d' % fn, '--filtered-stream-data', f],
                      capture_output=True).stdout
dct = subprocess.run(['qpdf', '--show-object=%d' % fn, f], capture_output=True, text=True).stdout
w, h = map(int, re.search(r'/Size \[ (\d+) (\d+) \]', dct).groups())
vals = [data[i] << 8 | data[i + 1] for i in range(0, len(data), 2)]
print('samples', len(vals) == w * h, 'distinct', len(set(vals)) == w * h,
      'span', min(vals), max(vals))
PY
