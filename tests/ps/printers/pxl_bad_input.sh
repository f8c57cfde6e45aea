# PCL XL vector output that cannot be written as it stands: a full output
# device fails the page with ioerror; a path reaching far beyond 32767
# pixels is drawn under a temporary page origin and scale; a rectangle with
# negative corners becomes a path.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g100x100 -sOutputFile=/dev/full \
  -c "10 10 50 50 rectfill { showpage } stopped { (showpage: ) print \$error /errorname get == } if" 2>&1
echo "exit $?"
cat >far.ps <<'PS'
10 10 moveto 100000 10 lineto 10 20 lineto stroke
-10 -10 moveto 40 -10 lineto 40 40 lineto -10 40 lineto closepath fill
showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g100x100 -o far.prn far.ps || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
import pclxl
j = pclxl.read(open('far.prn', 'rb').read(), same_size=False)
names = {0x75: 'SetPageOrigin', 0x77: 'SetPageScale', 0x9b: 'LinePath', 0x9d: 'LineRelPath',
         0x86: 'PaintPath', 0xa0: 'Rectangle', 0x6b: 'SetCursor', 0x85: 'NewPath',
         0x62: 'SetClipReplace', 0x84: 'CloseSubPath'}
ops = j['pages'][0].ops
start = [i for i, op in enumerate(ops) if op.code == 0x7a][0]
for op in ops[start + 1:]:
    if op.code not in names:
        continue
    detail = ''
    if op.code == 0x75:
        detail = ' %s' % (op.attrs[0x2a],)
    elif op.code == 0x77:
        detail = ' %.4f %.4f' % op.attrs[0x2b]
    elif op.code == 0x9b and op.data is not None:
        import struct
        detail = ' %s' % (struct.unpack('<%dh' % (len(op.data) // 2), op.data),)
    elif op.code == 0x9b:
        detail = ' %s' % (op.attrs[0x45],)
    elif op.code == 0x6b:
        detail = ' %s' % (op.attrs[0x4c],)
    print(names[op.code] + detail)
PY
