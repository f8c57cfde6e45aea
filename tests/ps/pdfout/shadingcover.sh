# At 1.2, whose PDF has no shadings, a shading fill is drawn into a raster
# and written as an image, clipped to what the shading paints: each piece
# the shading paints first gives its outline (coverage path), and the
# pending outlines become the clip of the image ("h", "W n"). A piece
# without a usable outline (a patch folded over itself) is recorded in a
# mask instead, and the image goes out clipped to the mask's runs of
# pixels (rectangles "m l l l h"). A shading pattern with a Background
# paints its whole area: the image goes out whole (no outline, no mask),
# while shfill, which ignores the Background, paints only the shading.
# With PatternImagemask the mask's pixels are painted instead by an image
# mask in a coloured Pattern whose tile is the raster (at 72 and 720 dpi).
# Each case: name, extra switches (commas for spaces, - for none), the job.
# Every case: valid for qpdf, and the page through pdftoppm matches the
# direct rendering.
cat >prologue.ps <<'PS'
/axial { << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [60 0 140 0]
  /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> } def
/axialbg { axial dup /Background [0 1 0] put } def
PS
while read -r name extra job; do
  [ "$extra" = - ] && extra=
  { cat prologue.ps; printf '%s\nshowpage\n' "$job"; } >"$name.ps"
  # shellcheck disable=SC2086
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -r72 -dCompatibilityLevel=1.2 -dCompressPages=false \
    ${extra//,/ } -o "$name.pdf" "$name.ps" 2>&1
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o "$name-direct.ppm" "$name.ps" 2>&1
  pdftoppm -r 72 -aa no -aaVector no -singlefile "$name.pdf" "$name-back"
  check=$(qpdf --check "$name.pdf" >/dev/null 2>&1 && echo valid || echo INVALID)
  shape=$(/usr/bin/python3 - "$name.pdf" <<'PY'
import re, sys
import pikepdf
pdf = pikepdf.open(sys.argv[1])
content = pdf.pages[0].Contents.read_bytes().decode('latin-1')
images = content.count(' Do')
clips = content.count('\nh\nW n\nq ')
runs = len(re.findall(r' l h\n', content))
patterns = sum(1 for p in pdf.pages[0].Resources.get('/Pattern', pikepdf.Dictionary()).items()
               if int(p[1].PatternType) == 1 and int(p[1].PaintType) == 1)
print('images %d, outline clips %d, mask runs %s, shadings %d, coloured patterns %d' % (
    images, clips, 'yes' if runs else 'no', content.count(' sh'), patterns))
PY
)
  # Inside the fill, left of where the axial shading starts: the Background
  # or the page.
  probe=$(/usr/bin/python3 - "$name-back.ppm" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
parts = data.split(b'\n', 3)
w, h = map(int, parts[1].split())
x, y = 30, h - 50
print('at (30, 50): %d %d %d' % tuple(parts[3][(y * w + x) * 3:(y * w + x) * 3 + 3]))
PY
)
  echo "$name: $check, $shape, $probe, $(python3 "$CASES/pixcmp.py" near "$name-back.ppm" "$name-direct.ppm")"
done <<'CASES'
axial_pattern - << /PatternType 2 /Shading axial >> matrix makepattern setpattern 20 20 160 60 rectfill
axial_pattern_background - << /PatternType 2 /Shading axialbg >> matrix makepattern setpattern 20 20 160 60 rectfill
axial_shfill_background - 20 20 160 60 rectclip axialbg shfill
radial_unextended - 20 20 160 140 rectclip << /ShadingType 3 /ColorSpace /DeviceGray /Coords [100 90 10 100 90 60] /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> shfill
triangles - 10 10 180 180 rectclip << /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [ 0 20 20 1 0 0  0 180 30 0 1 0  0 60 170 0 0 1  1 170 160 1 1 0 ] >> shfill
coons_patch - 10 10 180 180 rectclip << /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0 20 20 20 70 20 120 20 170 70 170 120 170 170 170 170 120 170 70 170 20 120 20 70 20 1 0 0 0 1 0 0 0 1 1 1 0 ] >> shfill
folded_patch - 10 10 180 180 rectclip << /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0 40 40 140 80 -60 120 40 160 90 160 140 160 160 160 160 120 160 80 160 40 110 40 60 40 1 0 0 0 1 0 0 0 1 1 1 0 ] >> shfill
folded_patch_pattern -dPatternImagemask=true 10 10 180 180 rectclip << /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0 40 40 140 80 -60 120 40 160 90 160 140 160 160 160 160 120 160 80 160 40 110 40 60 40 1 0 0 0 1 0 0 0 1 1 1 0 ] >> shfill
folded_patch_pattern_720 -dPatternImagemask=true,-r720 10 10 180 180 rectclip << /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0 40 40 140 80 -60 120 40 160 90 160 140 160 160 160 160 120 160 80 160 40 110 40 60 40 1 0 0 0 1 0 0 0 1 1 1 0 ] >> shfill
CASES
