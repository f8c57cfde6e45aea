# A CIEBasedABC image is drawn the same way whether or not a colour of its
# space was painted before: the left copy is drawn in a fresh space, the
# right one after a fill in that space has been mapped. Rows from the top:
# the fill, then the two copies side by side.
cat >img.ps <<'PS'
[/CIEBasedABC << /WhitePoint [0.9505 1 1.089]
   /MatrixLMN [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]
   /DecodeLMN [{dup mul} bind dup dup] >>] setcolorspace
/img { gsave translate 8 2 scale
  << /ImageType 1 /Width 8 /Height 2 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
     /ImageMatrix [8 0 0 2 0 0] /DataSource <
     ff0000 00ff00 0000ff ffff00 00ffff ff00ff 808080 202020
     3f7fbf 11aa55 fedcba 123456 7f7f7f aa5511 5511aa d0e0f0 > >> image grestore } def
0 0 img
0.2 0.4 0.6 setcolor 0 2 16 1 rectfill
8 0 img
showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g16x3 -sOutputFile=img.ppm img.ps
python3 - <<'PY'
data = open('img.ppm', 'rb').read()
px = data[len(data) - 16 * 3 * 3:]
rows = [px[r * 48:(r + 1) * 48] for r in range(3)]
fill = set(rows[0][i:i + 3] for i in range(0, 48, 3))
print('fill', 'one colour' if len(fill) == 1 else 'several colours')
for r in (1, 2):
    print('row', r, 'copies equal' if rows[r][:24] == rows[r][24:] else 'copies differ')
PY
