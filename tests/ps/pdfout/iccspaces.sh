# CIE-based spaces as ICCBased with synthesised profiles: a lookup-table
# profile per family (DEFG gives CMYK with a 7-point grid, a CIEBasedA that
# is no gamma GRAY with 255 points), a matrix-and-curves profile for an ABC
# space that decodes in one step; the header's size is the stream's length;
# CalGray and Lab stay; a [0 100] range is not written and the colour is
# scaled into [0 1]; an ICCBased space keeps its profile and drops a device
# alternate; at 1.2 nothing is ICCBased. The pages match the direct ones.
run() { "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -dCompressPages=false "$@" 2>&1; }
run -r72 -o icc.pdf "$CASES/iccspaces.ps"
qpdf --check icc.pdf >/dev/null 2>&1; echo "qpdf --check: $?"
/usr/bin/python3 - icc.pdf <<'PY'
import re, struct, sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
spaces = page.Resources.ColorSpace
for name in sorted(spaces.keys(), key=lambda n: int(n[2:])):
    cs = spaces[name]
    if cs[0] != '/ICCBased':
        d = cs[1]
        print(name, cs[0], {str(k): [round(float(x), 3) for x in v] if isinstance(v, pikepdf.Array)
                            else round(float(v), 3) for k, v in d.items()})
        continue
    st = cs[1]
    data = st.read_bytes()
    size, = struct.unpack('>I', data[:4])
    count, = struct.unpack('>I', data[128:132])
    tags = []
    for i in range(count):
        sig, off, sz = struct.unpack('>4sII', data[132 + 12 * i:144 + 12 * i])
        tags.append('%s:%d' % (sig.decode(), sz))
    extra = [k for k in st.keys() if k not in ('/N', '/Length', '/Filter')]
    print(name, 'ICCBased N', int(st.N), data[16:20].decode(), data[12:16].decode(),
          'size=length' if size == len(data) else 'size %d length %d' % (size, len(data)),
          ' '.join(tags), 'extra keys', extra)
content = page.Contents.read_bytes().decode('latin-1')
print(' | '.join(l for l in content.split('\n') if l.endswith((' cs', ' scn'))))
PY
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o direct.ppm "$CASES/iccspaces.ps" 2>&1
pdftoppm -r 72 -aa no -aaVector no -singlefile icc.pdf poppler
echo "pdftoppm: $(python3 "$CASES/pixcmp.py" near poppler.ppm direct.ppm)"
run -r72 -dCompatibilityLevel=1.2 -o icc12.pdf "$CASES/iccspaces.ps"
echo "ICCBased at 1.2: $(grep -a -c ICCBased icc12.pdf)"
