# Fax-board files: each page a 64-byte header and a Group 3 stream; fine
# resolution marks bytes 29 and 45; after three pages the first header's
# bytes 24 and 25 count the pages and the third header's 26 and 27 number
# its page.
. "$CASES/readback.sh"
run dfaxhigh high.dfax "$CASES/two_pages.ps"
run dfaxlow low.dfax "$CASES/two_pages.ps"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=dfaxhigh -sOutputFile=three.dfax -c 'showpage showpage showpage'
$PY - <<'PYEOF'
for name in ('high.dfax', 'low.dfax', 'three.dfax'):
    data = open(name, 'rb').read()
    heads = []
    at = data.find(b'PC Research, Inc')
    while at > 0:
        heads.append(at - 1)
        at = data.find(b'PC Research, Inc', at + 1)
    print(name, len(heads), 'headers')
    for i, h in enumerate(heads):
        b = data[h:h + 64]
        print('  header', i + 1, 'bytes 0-28:', b[:29].hex(' '), '29:', '%02x' % b[29], '45:', '%02x' % b[45])
PYEOF
