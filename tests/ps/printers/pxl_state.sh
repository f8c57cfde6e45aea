# What a pxlmono page writes only once or only on change: two stroke-only
# paths write one NullBrush, two fills in one colour one GrayLevel; miter
# limits 0.2 and 300; MediaPosition 3 and -1 as the media source; Duplex on
# three pages; a device closed in the middle of a page; and parameters of
# the wrong type.
cat >p.ps <<'PS'
2 setmiterlimit 10 10 moveto 50 50 lineto stroke
300 setmiterlimit 10 60 moveto 50 90 lineto stroke
0.5 setgray 10 10 20 20 rectfill 50 50 moveto 60 50 lineto 60 60 lineto fill
showpage
PS
Q() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g100x100 "$@" || echo "qm failed"; }
Q -o p.prn p.ps
Q -dMediaPosition=3 -o m3.prn -c showpage
Q -o m-1.prn -c "currentdevice null true mark /MediaPosition -1 .putdeviceparams clear showpage"
Q -dDuplex -o d.prn -c "showpage showpage showpage"
Q -o mid.prn -c "0 0 10 10 rectfill"
for kv in "/Duplex (x)" "/MediaPosition /a" "/Tumble 1" "/CompressMode (3)"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pxlmono -r72 -g100x100 -o t.prn -c \
    "{ currentdevice null true mark $kv .putdeviceparams } stopped { (put $kv: ) print \$error /errorname get == } if clear"
done
PYTHONPATH="$CASES/../../tools" python3 - <<'PY'
import pclxl
data = open('p.prn', 'rb').read()
for what, text in (('NullBrush SetBrushSource', 'C0 00 F8 04 63'), ('miter 2', 'C0 02 F8 49 73'),
                   ('miter 300', 'C1 2C 01 F8 49 73')):
    print('%s: %d' % (what, data.count(bytes.fromhex(text))))
page = pclxl.read(data, same_size=False)['pages'][0]
print('brushes:', ['null' if 0x04 in op.attrs else op.attrs.get(0x09) for op in page.ops if op.code == 0x63])
print('paints:', ' '.join('%02X' % op.code for op in page.ops if op.code in (0x86, 0xa0)))
for name in ('m3', 'm-1'):
    job = pclxl.read(open(name + '.prn', 'rb').read())
    print('%s: MediaSource %d' % (name, job['pages'][0].begin[0x26]))
job = pclxl.read(open('d.prn', 'rb').read())
print('duplex: DuplexPageMode %s, DuplexPageSide %s' % (
    [p.begin.get(0x35) for p in job['pages']], [p.begin.get(0x36) for p in job['pages']]))
mid = open('mid.prn', 'rb').read()
job = pclxl.read(mid)
print('closed mid-page: ends %s, PageCopies %s' % (
    mid[-14:].hex(' '), [op.attrs.get(0x31) for op in job['ops'] if op.code == 0x44]))
PY
