# The image dictionaries of the distiller presets reach the DCT encoder of
# an automatically filtered colour image: the default preset (QFactor 0.9,
# chroma halved both ways), prepress (QFactor 0.15, no chroma halving),
# screen (QFactor 0.76, halved), and one set with setdistillerparams. Read
# from the JPEG markers of the written XObject: the colour transform, the
# first value of each quantisation table and the sampling factors. A
# malformed dictionary is a typecheck and leaves the dictionary as it was.
cat > photo.ps <<'PS'
1 srand
/row 0 def
/photo { /row row 1 add def 900 string 0 1 299 { /x exch def
  dup x 3 mul x row add 2 idiv rand -28 bitshift add 255 and put
  dup x 3 mul 1 add row 255 and put
  dup x 3 mul 2 add x rand -28 bitshift add 255 and put } for } def
gsave 0 0 translate 300 300 scale 300 300 8 [300 0 0 -300 0 300] /photo load false 3 colorimage grestore
showpage
PS
cat > jpeg.py <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
for _, x in sorted(pdf.pages[0].Resources.XObject.items()):
    data = x.read_raw_bytes()
    if x.get('/Filter') != '/DCTDecode':
        print(x.ColorSpace, 'filter', x.get('/Filter'))
        continue
    i, out = 2, []
    while i + 4 <= len(data):
        m, n = data[i + 1], int.from_bytes(data[i + 2:i + 4], 'big')
        if m == 0xEE:
            out.append('transform %d' % data[i + 15])
        elif m in (0xC0, 0xC1):
            nc = data[i + 9]
            out.append('sampling ' + ' '.join('%dx%d' % (data[i + 11 + 3 * k] >> 4, data[i + 11 + 3 * k] & 15)
                                              for k in range(nc)))
        elif m == 0xDB:
            out.append('quantiser %d' % data[i + 5])
        elif m == 0xDA:
            break
        i += 2 + n
    print(x.ColorSpace, ', '.join(out))
PY
for args in "" "-dPDFSETTINGS=/prepress" "-dPDFSETTINGS=/screen"; do
  echo "--- preset ${args:-default}"
  # shellcheck disable=SC2086
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 $args -o out.pdf photo.ps 2>&1
  /usr/bin/python3 jpeg.py out.pdf
done
echo "--- set by the job"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o out.pdf -c "<< /ColorACSImageDict << /QFactor 0.5 /Blend 1 /HSamples [1 1 1 1] /VSamples [2 1 1 1] >> >> setdistillerparams" -f photo.ps 2>&1
/usr/bin/python3 jpeg.py out.pdf
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -o out.pdf -c "{ << /ColorACSImageDict << /QFactor (x) >> >> setdistillerparams } stopped { \$error /errorname get = } if currentdistillerparams /ColorACSImageDict get /QFactor get =" 2>&1
