# Tiling patterns painted on gray pages: each case prints the pixels it
# probes (0 black, 255 white) and how often its PaintProc ran.
# px FILE WIDTH HEIGHT X ROW: the pixel of a pgmraw page (row 0 at the top).
px() {
  local size off
  size=$(stat -c %s "$1")
  off=$((size - $2 * $3 + $5 * $2 + $4))
  od -An -tu1 -j "$off" -N1 "$1" | tr -d ' '
}
row() {  # FILE WIDTH HEIGHT ROW: the whole row
  local size off
  size=$(stat -c %s "$1")
  off=$((size - $2 * $3 + $4 * $2))
  od -An -tx1 -j "$off" -N"$2" "$1" | sed 's/^ //'
}
run() {  # FILE GEOMETRY PROGRAM
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g"$2" -sOutputFile="$1" -c "/runs 0 def $3 showpage"
}

echo "uncoloured 2 x 1 cell, XStep 2, in [/Pattern /DeviceGray]:"
run u.pgm 4x1 '<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 2 1] /XStep 2 /YStep 1
  /PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern /p exch def
  [/Pattern /DeviceGray] setcolorspace 0 p setcolor 0 0 4 1 rectfill'
row u.pgm 4 1 0

echo "uncoloured 1 x 1 cell, XStep 2 (the tile's mask is all ones):"
run g.pgm 6x1 '<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 1 1] /XStep 2 /YStep 1
  /PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern /p exch def
  [/Pattern /DeviceGray] setcolorspace 0 p setcolor 0 0 6 1 rectfill'
row g.pgm 6 1 0

echo "coloured 10 x 10 cell with a 5 x 5 square, on 20 x 20:"
run c.pgm 20x20 '<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10
  /YStep 10 /PaintProc {pop /runs runs 1 add store 0 0 5 5 rectfill} >> matrix makepattern
  setpattern 0 0 20 20 rectfill
  0 0 20 20 rectfill (runs ) print runs =='
for p in "2 17" "12 7" "7 17" "2 12" "12 17" "17 7"; do
  set -- $p
  echo "($1, $2) $(px c.pgm 20 20 "$1" "$2")"
done

echo "a second pattern and a second fill reuse the cache:"
run d.pgm 20x20 '/mk { << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 4
  /YStep 4 /PaintProc {pop /runs runs 1 add store 0 0 2 2 rectfill} >> matrix makepattern } def
  mk /a exch def mk /b exch def
  a setpattern 0 0 8 8 rectfill b setpattern 8 8 8 8 rectfill a setpattern 0 12 4 4 rectfill
  (runs ) print runs =='
echo "(0, 19) $(px d.pgm 20 20 0 19) (2, 19) $(px d.pgm 20 20 2 19) (9, 11) $(px d.pgm 20 20 9 11) (0, 7) $(px d.pgm 20 20 0 7)"

echo "a skewed coloured pattern paints through the walk over its copies:"
run s.pgm 20x20 '<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] /XStep 8
  /YStep 8 /PaintProc {pop 0 0 4 4 rectfill} >> [1 0 0.5 1 0 0] makepattern setpattern
  0 0 20 20 rectfill'
echo "(0, 19) $(px s.pgm 20 20 0 19) (6, 19) $(px s.pgm 20 20 6 19) (10, 19) $(px s.pgm 20 20 10 19)"

echo "a PaintProc that leaves operands and one that fails:"
run e.pgm 4x4 '<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 2 /YStep 2
  /PaintProc {pop 1 2 0 0 1 1 rectfill} >> matrix makepattern setpattern
  count /n exch def 0 0 4 4 rectfill (left ) print count n sub ==
  << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 2 /YStep 2
  /PaintProc {pop 0 0 1 1 rectfill nosuchname} >> matrix makepattern setpattern
  /lvl gstate def { 0 0 4 4 rectfill } stopped ==
  $error /errorname get == 0.5 setgray currentgray =='
echo "(0, 3) $(px e.pgm 4 4 0 3) (1, 3) $(px e.pgm 4 4 1 3)"

echo "an image in [/Pattern /DeviceGray], without and with CPSI compatibility:"
for m in false true; do
  run i.pgm 4x1 "$m .setCPSImode [/Pattern /DeviceGray] setcolorspace 4 1 scale
    { << /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8 /Decode [0 1]
         /ImageMatrix [4 0 0 -1 0 1] /DataSource <00FF00FF> >> image } stopped
    { \$error /errorname get == } if"
  row i.pgm 4 1 0
done

echo "steps far below a pixel are a limitcheck, not an endless walk:"
run t.pgm 200x200 '<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 0.002
  /YStep 0.002 /PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern setpattern
  { 0 0 200 200 rectfill } stopped { $error /errorname get == } if'

echo "PaintProcs that change the device or the state, and patterns freed by restore:"
P='<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] /XStep 2 /YStep 2 /PaintProc'
for proc in "nulldevice 0 0 1 1 rectfill" "grestore grestore 0 0 1 1 rectfill" \
            "showpage 0 0 1 1 rectfill" "save 0 0 1 1 rectfill restore"; do
  run n.pgm 8x8 "$P {pop $proc} >> matrix makepattern setpattern
    { 0 0 8 8 rectfill } stopped == 0 0 1 1 rectfill"
done
run r.pgm 8x8 "$P {pop 0 0 1 1 rectfill} >> matrix makepattern /p exch def /s save def
  p setpattern 0 0 4 4 rectfill s restore p setpattern 0 0 8 8 rectfill 2 vmreclaim
  /p null def 1 1 60 { pop $P {pop 0 0 1 1 rectfill} >> matrix makepattern setpattern
  0 0 8 8 rectfill } for 2 vmreclaim 0 0 8 8 rectfill (survived) ="
row r.pgm 8 8 7

echo "uncoloured patterns over halftoned gray on pbmraw and over RGB on ppmraw:"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 -g16x4 -sOutputFile=h.pbm -c "
  << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] /XStep 8 /YStep 4
     /PaintProc {pop 0 0 4 4 rectfill} >> matrix makepattern /p exch def
  [/Pattern /DeviceGray] setcolorspace 0.5 p setcolor 0 0 16 4 rectfill showpage"
tail -c 8 h.pbm | od -An -tx1 | sed 's/^ //'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g4x1 -sOutputFile=h.ppm -c "
  << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 2 1] /XStep 2 /YStep 1
     /PaintProc {pop 0 0 1 1 rectfill} >> matrix makepattern /p exch def
  [/Pattern /DeviceRGB] setcolorspace 1 0 0 p setcolor 0 0 4 1 rectfill showpage"
tail -c 12 h.ppm | od -An -tx1 | sed 's/^ //'
