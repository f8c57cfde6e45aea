# The vezevevi Epson writer: bit-image columns, line feeds of at most 255
# units when there is no Y move command, stepped horizontal moves, and the
# page length of ESC C adjusted to the page.
run() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=vezevevi "$@"; }
hex() { python3 -c 'import sys; print(sys.argv[1] + ":", open(sys.argv[2], "rb").read().hex(" ").upper())' "$@"; }
cat >lib.ps <<'PS'
/cfg { mark exch {} forall /upColorModel /DeviceGray /upComponentBits [1] /upWhiteTransfer [1 0]
       /upRendering /ErrorDiffusion /upFSZeroInit true /upOutputFormat /Epson
       /upWriteComponentCommands [(<w>)] >> setpagedevice } def
/dot { 0 setgray currentpagedevice /PageSize get 1 get exch sub 1 sub 1 1 rectfill } def
PS
echo "-- a 600-line move by line feeds"
echo '<< /upSetLineFeedCommand (\0333) >> cfg 0 0 dot 0 600 dot showpage' >lf.ps
run -r72 -g8x601 -o lf.prn lib.ps lf.ps && hex lf lf.prn
echo "-- moves in steps of 4 pixels, forward and back"
echo '<< /upYMoveCommand (<Y>) /upXMoveCommand (<M>) /upXStepCommand (<s>) /upOutputXStep 4 >> cfg
10 0 dot 6 1 dot showpage' >xs.ps
run -r72 -g16x2 -o xs.prn lib.ps xs.ps && python3 -c 'print(open("xs.prn", "rb").read())'
echo "-- eight pins, two interleaved passes"
echo '<< /upYMoveCommand (<Y>) /upOutputPins 8 /upWeaveXPasses 2 /upXStepCommand (<s>) >> cfg
0 0 dot 1 0 dot 3 7 dot 2 9 dot showpage' >pins.ps
run -r72 -g8x10 -o pins.prn lib.ps pins.ps && python3 -c 'print(open("pins.prn", "rb").read())'
echo "-- ESC C NUL n: the page length in inches"
echo '<< /upYMoveCommand (<Y>) /upAdjustPageLengthCommand true /upBeginPageCommand (\033C\000\013\033C\003) >> cfg
showpage currentdevice null .getdeviceparams >> /upBeginPageCommand get ==' >len.ps
run -r600 -g8x7200 -o len.prn lib.ps len.ps
echo "-- refused: no vertical command; more output components than write commands"
for c in "" "/upYMoveCommand (<Y>) /upOutputComponents 2"; do
  echo "<< $c >> cfg { showpage } stopped { \$error /errorname get == } if" >bad.ps
  run -r72 -g8x2 -o bad.prn lib.ps bad.ps 2>&1
done
