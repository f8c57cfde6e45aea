# A blank lj5mono page at the device's own 600 dpi letter size: 5100 x 6600
# pixels, 638 bytes a line padded to 640, rows 0 to 6599 in StartLine, each
# row's method-2 data repeats only, decoding to 640 zero bytes.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5mono -sOutputFile=out.prn -c showpage || echo "qm failed"
PYTHONPATH="$CASES/../../tools" python3 - out.prn <<'PY'
import sys
import pclxl
job = pclxl.read(open(sys.argv[1], 'rb').read())
print(job['pjl'][1])
page = job['pages'][0]
reads = [op for op in page.ops if op.code == 0xb1]
print('%dx%d, MediaSize %s, %d ReadImage rows numbered %d to %d in order: %s' % (
    page.width, page.height, page.begin.get(0x25), len(reads), reads[0].attrs[0x6d],
    reads[-1].attrs[0x6d], [op.attrs[0x6d] for op in reads] == list(range(6600))))

def repeats_only(block):
    i = 0
    while i < len(block):
        if block[i] < 128:
            return False
        i += 2
    return i == len(block)

print('repeats only:', all(repeats_only(op.data) for op in reads))
print('decoded rows:', {len(r) for r in page.rows.values()}, 'pixels set:',
      sum(r.count(1) for r in page.rows.values()))
PY
