# Halftone dictionaries of sethalftone in ExtGState /HT with
# PreserveHalftoneInfo: the installed halftone keeps its component records,
# so a HalftoneType 5 names each colorant's halftone (spot functions by name
# or sampled, threshold arrays as HalftoneType 6 and 16 streams) and its
# Default; an equal halftone is the object written before. Read back with
# pikepdf.
cat > ht.ps <<'PS'
/tri { newpath moveto 30 0 rlineto 0 30 rlineto fill } def
/round { abs exch abs 2 copy add 1 le { dup mul exch dup mul add 1 exch sub }
         { 1 sub dup mul exch 1 sub dup mul add 1 sub } ifelse } def
<< /HalftoneType 5
   /Cyan << /HalftoneType 1 /Frequency 30 /Angle 15 /SpotFunction /round load >>
   /Magenta << /HalftoneType 3 /Width 4 /Height 2 /Thresholds <1020304050607080> /TransferFunction { 1 exch sub } >>
   /Default << /HalftoneType 1 /Frequency 40 /Angle 45 /SpotFunction { 0.7 mul exch 0.2 mul add 0.9 div } >>
>> sethalftone 10 10 tri
<< /HalftoneType 3 /Width 3 /Height 1 /Thresholds <204060> >> sethalftone 50 10 tri
<< /HalftoneType 16 /Width 2 /Height 1 /Width2 1 /Height2 1 /Thresholds <010002000300> >> sethalftone 90 10 tri
<< /HalftoneType 6 /Width 2 /Height 2 /Thresholds <01020304> >> sethalftone 130 10 tri
<< /HalftoneType 10 /Xsquare 2 /Ysquare 1 /Thresholds <0102030405> >> sethalftone 150 10 tri
<< /HalftoneType 1 /Frequency 30 /Angle 0 /SpotFunction /round load >> sethalftone 170 10 tri
% The same thresholds again: the object written before.
<< /HalftoneType 3 /Width 3 /Height 1 /Thresholds <204060> >> sethalftone 190 10 tri
showpage
PS
cat > show.py <<'PY'
import sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
def desc(o, depth=0):
    o = o if not isinstance(o, pikepdf.Stream) else o
    keys = sorted(k for k in o.keys() if k not in ('/Length', '/Filter', '/DecodeParms'))
    parts = []
    for k in keys:
        v = o[k]
        if isinstance(v, pikepdf.Dictionary) or isinstance(v, pikepdf.Stream):
            if k in ('/SpotFunction', '/TransferFunction'):
                parts.append('%s <sampled %s>' % (k, list(v.Size)))
            else:
                parts.append('%s {%s}' % (k, desc(v, depth + 1)))
        else:
            parts.append('%s %s' % (k, v))
    if isinstance(o, pikepdf.Stream):
        parts.append('data ' + o.read_bytes().hex())
    return ' '.join(parts)
gs = pdf.pages[0].Resources.ExtGState
seen = []
for name in sorted(gs.keys(), key=lambda n: int(gs[n].objgen[0])):
    if '/HT' in gs[name]:
        ht = gs[name].HT
        print('HT', 'again' if ht.objgen in seen else '', desc(ht))
        seen.append(ht.objgen)
hts = [o for o in pdf.objects if isinstance(o, (pikepdf.Dictionary, pikepdf.Stream)) and o.get('/Type') == '/Halftone']
ops = [str(op) for _, op in pikepdf.parse_content_stream(pdf.pages[0])]
print('halftone objects', len(hts), 'ExtGState uses', ops.count('gs'))
PY
for model in DeviceCMYK DeviceGray; do
  echo "--- $model"
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dPreserveHalftoneInfo=true -sProcessColorModel=$model -o $model.pdf ht.ps 2>&1
  qpdf --check $model.pdf >/dev/null && echo "check ok"
  /usr/bin/python3 show.py $model.pdf
done
echo "--- without PreserveHalftoneInfo: none"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -sProcessColorModel=DeviceCMYK -o off.pdf ht.ps 2>&1
/usr/bin/python3 show.py off.pdf | wc -l
