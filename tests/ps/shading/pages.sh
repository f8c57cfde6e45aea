# Smooth shadings on tiny pages: shfill and shading patterns of the axial,
# radial and mesh types, read back pixel by pixel (row 0 at the top).
# px FILE WIDTH HEIGHT X ROW CHANNELS: the pixel's samples.
px() {
  local size off
  size=$(stat -c %s "$1")
  off=$((size - ($2 * $3 - $5 * $2 - $4) * $6))
  od -An -tu1 -j "$off" -N"$6" "$1" | sed 's/^ *//; s/  */ /g'
}
run() {  # DEVICE FILE GEOMETRY PROGRAM
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$1" -r72 -g"$3" -sOutputFile="$2" -c "$4 showpage"
}
F='/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>'

echo "axial red to blue from x 10 to 90, extended after the end:"
run ppmraw a.ppm 100x10 "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [10 0 90 0]
  /Extend [false true] $F >> shfill"
python3 - a.ppm <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
w, h = 100, 10
px = d[len(d) - w * h * 3:]
rows = [px[y * w * 3:(y + 1) * w * 3] for y in range(h)]
print("rows equal:", all(r == rows[0] for r in rows))
r = rows[0]
at = lambda x: tuple(r[3 * x:3 * x + 3])
print("columns 0-8 white:", all(at(x) == (255, 255, 255) for x in range(0, 9)))
print("columns 91-99 blue:", all(at(x) == (0, 0, 255) for x in range(91, 100)))
mid = [at(x) for x in range(11, 89)]
print("11-88 no green:", all(p[1] == 0 for p in mid))
print("11-88 red never rises:", all(mid[i + 1][0] <= mid[i][0] for i in range(len(mid) - 1)))
print("column 50:", at(50), "red in 120..132:", 120 <= at(50)[0] <= 132,
      "blue in 123..135:", 123 <= at(50)[2] <= 135)
PY

echo "radial between circles of radius 10 and 40 round (50, 50), extended outwards:"
run ppmraw r.ppm 100x100 "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 10 50 50 40]
  /Extend [false true] $F >> shfill"
echo "(50, 50) $(px r.ppm 100 100 50 50 3); (2, 2) $(px r.ppm 100 100 2 2 3); (50, 25) $(px r.ppm 100 100 50 25 3)"
echo "two circles of radius 0:"
run ppmraw z.ppm 10x10 "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [5 5 0 5 5 0]
  /Extend [true true] $F >> shfill"
echo "(5, 5) $(px z.ppm 10 10 5 5 3)"
echo "radial from (30, 50) radius 10 to (60, 50) radius 30, extended after the end: the later"
echo "circles move faster than they grow and paint over the end circle's right part:"
run ppmraw c.ppm 100x100 "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 50 10 60 50 30]
  /Extend [false true] $F >> shfill"
echo "(85, 50) $(px c.ppm 100 100 85 50 3); (70, 50) $(px c.ppm 100 100 70 50 3); (25, 50) $(px c.ppm 100 100 25 50 3); (5, 50) $(px c.ppm 100 100 5 50 3)"

S='/S << /ShadingType 2 /ColorSpace /DeviceGray /Coords [40 0 60 0] /Background [0]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> >> def'
echo "a white axial shading with a black Background, as a pattern and through shfill:"
run pgmraw bp.pgm 100x10 "$S << /PatternType 2 /Shading S >> matrix makepattern setpattern
  0 0 100 10 rectfill"
run pgmraw bs.pgm 100x10 "$S S shfill"
echo "pattern (10, 5) $(px bp.pgm 100 10 10 5 1) (50, 5) $(px bp.pgm 100 10 50 5 1); shfill (10, 5) $(px bs.pgm 100 10 10 5 1)"
echo "a shading pattern with a BBox paints only inside it:"
run pgmraw bb.pgm 100x10 "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray
  /Coords [0 0 100 0] /BBox [20 0 30 10] /Function << /FunctionType 2 /Domain [0 1] /C0 [0]
  /C1 [0] /N 1 >> >> >> matrix makepattern setpattern 0 0 100 10 rectfill"
echo "(10, 5) $(px bb.pgm 100 10 10 5 1) (25, 5) $(px bb.pgm 100 10 25 5 1) (40, 5) $(px bb.pgm 100 10 40 5 1)"

echo "a black triangle mesh over the lower left half:"
run pgmraw t.pgm 100x100 "<< /ShadingType 4 /ColorSpace /DeviceGray
  /DataSource [0 0 0 0 0 100 0 0 0 0 100 0] >> shfill"
echo "(10, 89) $(px t.pgm 100 100 10 89 1) (90, 10) $(px t.pgm 100 100 90 10 1)"
echo "one straight-sided black Coons patch over (10, 10)-(90, 90):"
run pgmraw c.pgm 100x100 "<< /ShadingType 6 /ColorSpace /DeviceGray /DataSource [0
  10 10  10 36.67  10 63.33  10 90  36.67 90  63.33 90  90 90  90 63.33  90 36.67  90 10
  63.33 10  36.67 10  0 0 0 0] >> shfill"
echo "(50, 50) $(px c.pgm 100 100 50 50 1) (5, 5) $(px c.pgm 100 100 5 5 1)"

# P (10, 10), Q (90, 10), R (90, 50), S (50, 90), T (90, 90): (85, 80) lies
# only in the strip's triangle (R, S, T), (40, 50) only in the fan's (P, R, S).
V='10 10 0  X 90 10 0  X 90 50 0  A 50 90 0  A 90 90 0'
for f in 1 2; do
  echo "flags 0, $f, $f over P, Q, R, S, T:"
  run pgmraw m$f.pgm 100x100 "<< /ShadingType 4 /ColorSpace /DeviceGray
    /DataSource [0 $(echo "$V" | sed "s/X/0/g; s/A/$f/g")] >> shfill"
  echo "(85, 80) $(px m$f.pgm 100 100 85 20 1) (40, 50) $(px m$f.pgm 100 100 40 50 1)"
done
echo "a lattice of 3 rows of 4 vertices over (0, 0)-(90, 60), black to white along x:"
run pgmraw l.pgm 100x100 "<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 4
  /DataSource [0 0 0  30 0 0.333  60 0 0.667  90 0 1  0 30 0  30 30 0.333  60 30 0.667  90 30 1
    0 60 0  30 60 0.333  60 60 0.667  90 60 1] >> shfill"
echo "(5, 95) $(px l.pgm 100 100 5 95 1) (45, 70) $(px l.pgm 100 100 45 70 1) (85, 45) $(px l.pgm 100 100 85 45 1) (95, 50) $(px l.pgm 100 100 95 50 1) (50, 35) $(px l.pgm 100 100 50 35 1)"
echo "a lattice whose last row is short paints its complete rows:"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=ls.pgm -c "
  { << /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2 /DataSource [0 0 0  90 0 0
    0 40 0  90 40 0  0 80] >> shfill } stopped { (error ) print \$error /errorname get == } if
  showpage"
echo "(50, 80) $(px ls.pgm 100 100 50 80 1) (50, 30) $(px ls.pgm 100 100 50 30 1)"
echo "one tensor-product patch over (10, 10)-(90, 90), gray 0 to 1 along y:"
run pgmraw tp.pgm 100x100 "<< /ShadingType 7 /ColorSpace /DeviceGray /DataSource [0
  10 10  10 36.67  10 63.33  10 90  36.67 90  63.33 90  90 90  90 63.33  90 36.67  90 10
  63.33 10  36.67 10  36.67 36.67  36.67 63.33  63.33 63.33  63.33 36.67  0 1 1 0] >> shfill"
echo "(50, 85) $(px tp.pgm 100 100 50 85 1) (50, 50) $(px tp.pgm 100 100 50 50 1) (50, 15) $(px tp.pgm 100 100 50 15 1) (5, 5) $(px tp.pgm 100 100 5 5 1)"
echo "a function-based shading over (25, 0)-(75, 10), white to black along x:"
run pgmraw fb.pgm 100x10 "<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [50 0 0 10 25 0]
  /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8
  /DataSource <ff00ff00> >> >> shfill"
echo "(20, 5) $(px fb.pgm 100 10 20 5 1) (26, 5) $(px fb.pgm 100 10 26 5 1) (50, 5) $(px fb.pgm 100 10 50 5 1) (74, 5) $(px fb.pgm 100 10 74 5 1) (80, 5) $(px fb.pgm 100 10 80 5 1)"
echo "an axial shading with Extend [true true] under a rotated CTM:"
run pgmraw ar.pgm 20x20 "10 10 translate 90 rotate << /ShadingType 2 /ColorSpace /DeviceGray
  /Coords [-5 0 5 0] /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [0]
  /C1 [1] /N 1 >> >> shfill"
echo "(10, 19) $(px ar.pgm 20 20 10 19 1) (10, 10) $(px ar.pgm 20 20 10 10 1) (10, 0) $(px ar.pgm 20 20 10 0 1) (0, 10) $(px ar.pgm 20 20 0 10 1)"
echo "a cone from (20, 50) radius 5 to (50, 50) radius 20, extended both ways:"
run pgmraw cn.pgm 100x100 "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [20 50 5 50 50 20]
  /Extend [true true] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0.5] /N 1 >> >>
  shfill"
echo "(20, 50) $(px cn.pgm 100 100 20 50 1) (2, 50) $(px cn.pgm 100 100 2 50 1) (95, 50) $(px cn.pgm 100 100 95 50 1) (35, 50) $(px cn.pgm 100 100 35 50 1) (50, 2) $(px cn.pgm 100 100 50 2 1)"
echo "a large radial shading in a small clip far from its centre, against the whole page:"
R='<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [0 0 5 10 0 500]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >>'
run pgmraw cw.pgm 100x100 "$R shfill"
run pgmraw cc.pgm 100x100 "90 90 4 4 rectclip $R shfill"
python3 - cw.pgm cc.pgm <<'PY'
import sys
w = [open(f, 'rb').read()[-10000:] for f in sys.argv[1:]]
inside = [(x, y) for x in range(90, 94) for y in range(6, 10)]
print("clip (91, 8):", w[1][8 * 100 + 91],
      "largest difference inside:", max(abs(w[0][y * 100 + x] - w[1][y * 100 + x]) for x, y in inside),
      "outside painted:", any(w[1][i] != 255 for i in range(10000) if (i % 100, i // 100) not in inside))
PY
echo "an image mask and a stroke in a shading pattern with a BBox over the left half:"
P='<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 100 0]
  /BBox [0 0 50 100] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>
  matrix makepattern setpattern'
run pgmraw im.pgm 100x100 "$P 100 100 scale 2 2 true [2 0 0 -2 0 2] <ff7f> imagemask"
echo "mask (10, 10) $(px im.pgm 100 100 10 10 1) (40, 10) $(px im.pgm 100 100 40 10 1) (60, 10) $(px im.pgm 100 100 60 10 1) (10, 60) $(px im.pgm 100 100 10 60 1) (90, 90) $(px im.pgm 100 100 90 90 1)"
run pgmraw sk.pgm 100x100 "$P 10 setlinewidth 10 50 moveto 90 50 lineto stroke"
echo "stroke (20, 50) $(px sk.pgm 100 100 20 50 1) (45, 50) $(px sk.pgm 100 100 45 50 1) (70, 50) $(px sk.pgm 100 100 70 50 1) (20, 40) $(px sk.pgm 100 100 20 40 1)"
echo "a radial shfill and a shading pattern with a BBox and Background, whole and in bands:"
J='<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 10 50 50 40] /Extend [false true]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill
  << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0]
  /BBox [0 0 30 30] /Background [0 1 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0]
  /C1 [0 1 1] /N 1 >> >> >> matrix makepattern setpattern 0 0 60 60 rectfill showpage'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g100x100 -sOutputFile=w.ppm -c "$J"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g100x100 -dMaxBitmap=2000 -dBufferSpace=20000 \
  -sOutputFile=bd.ppm -c "$J"
cmp -s w.ppm bd.ppm && echo "the same pixels" || echo "the pages differ"
echo "(10, 90) $(px w.ppm 100 100 10 90 3) (50, 80) $(px w.ppm 100 100 50 80 3) (50, 50) $(px w.ppm 100 100 50 50 3)"
