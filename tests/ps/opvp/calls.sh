# What the opvp device asks of a recording OPVP library (the log the library
# writes to the output file): the calls of a blank page, the colour spaces
# the library answers, parameters read back, and the drawing calls of paths,
# clips, dashes and caps.
S=$(dirname "$QM")/opvp
run() {  # model, then PostScript; prints the log without the job's set-up
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -sModel="$1" \
    "${@:3}" -o log.txt -c "$2" >msg 2>&1
  echo "[$1] exit $?"
}
echo "== a blank page, no CTM slots"
run "off=11,off=12" "showpage"; cat log.txt
echo "== colour spaces: GetColorSpace 3, then 1"
run "cs=3" "currentdevice getdeviceprops >> /BitsPerPixel get == showpage"; cat msg
run "cs=1" "currentdevice getdeviceprops >> /BitsPerPixel get == showpage"; cat msg; grep "^SetColorSpace" log.txt
echo "== parameters"
run "" "currentdevice getdeviceprops >> dup /FastImage get == dup /Zoom get == /MarginLeft get ==" \
  -sFastImage=norotate -sZoom=-2 -sMarginLeft=0.5; cat msg
run "" "currentdevice getdeviceprops >> /FastImage get ==" -sFastImage=Allow; cat msg
echo "== zoom auto with half-inch margins on 300-dpi A4: the default matrix"
run "off=11,off=12" "matrix defaultmatrix ==" -sZoom=Auto -sMarginLeft=0.5 -sMarginRight=0.5 \
  -sMarginTop=0.5 -sMarginBottom=0.5; cat msg
echo "== a path: move, line, line, curve, close, fill"
run "off=11,off=12" "newpath 72 72 moveto 144 72 lineto 144 144 lineto 100 200 80 200 72 144 curveto closepath fill showpage"
sed -n '/^SetFillColor cs=6 bgr=0/,/^FillPath/p' log.txt
echo "== a negative coordinate as 24.8"
run "off=11,off=12" "newpath -0.12 0 moveto 10 10 lineto stroke showpage"
grep -m1 "SetCurrentPoint -0.5" log.txt | sed 's/.*raw=/raw /'
echo "== dashes and caps"
run "off=11,off=12" "newpath 10 20 moveto 100 20 lineto [6 3] 0 setdash 2 setlinecap stroke
  newpath 10 10 moveto 100 10 lineto [] 0 setdash stroke showpage"
grep -E "^SetLine(Cap|Dash|Style)" log.txt
echo "== 1000 points go to the library, 1001 are rasterised"
for n in 499 500; do
  run "off=11,off=12" "newpath 10 10 moveto $n { 0.5 0 rlineto 0 0.01 rlineto } repeat fill showpage"
  echo "1 + 2 x $n points: one path of all its lines $(grep -c "^LinePath 1 $((2 * n)) " log.txt)"
done
echo "== one-rectangle clip without SetClipPath goes over, two rectangles do not"
for clip in "72 72 144 144 rectclip" "[72 72 72 72 288 288 72 72] rectclip"; do
  run "off=11,off=12,off=48" "$clip newpath 0 0 moveto 612 0 lineto 300 792 lineto fill showpage"
  echo "[$clip] the triangle as a path $(grep -c '^LinePath 1 2 ' log.txt), as rectangles $(grep -c '^RectanglePath' log.txt)"
done
echo "== bitmaps: a mask whose set bits are the no-colour and whose clear bits are red goes inverted in red"
for pol in true false; do
  run "off=11,off=12" "100 100 translate 8 1 scale 1 0 0 setrgbcolor 8 1 $pol [8 0 0 -1 0 1] <0f> imagemask showpage" -r72
  grep -E "^(SetFillColor|DrawImage)" log.txt | cut -d' ' -f1-7,9
done
echo "== a filled rectangle with the path calls missing: the brush, the point, a 2 x 2 mask stretched"
run "off=11,off=12,off=43" "0 0 1 setrgbcolor 10 10 20 30 rectfill showpage" -r72
grep -E "^(SetFillColor|SetCurrentPoint|DrawImage)" log.txt | sed 's/ raw=.*//' | tail -3
