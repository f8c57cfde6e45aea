# inferno: the header of a white 850 x 1100 page at ldepth 3, every row
# decoding to the white colour-map byte (00) through copies of distance 1;
# black (FF) and red (0F at every dither position) boxes come back at
# their places; a page over 16384 bytes a row is refused alone and
# writes nothing, and the next page runs.
PY=/usr/bin/python3
echo showpage >white.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=inferno -sOutputFile=white.p9 white.ps || echo "qm exit $?"
head -c 71 white.p9 | od -An -c | tr -s ' '
$PY "$CASES/formats.py" plan9 white.p9 0:0-4 1099:846-850
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=inferno -r72 -sOutputFile=boxes.p9 "$CASES/boxes.ps" || echo "qm exit $?"
$PY "$CASES/formats.py" plan9 boxes.p9 0:8-22 4:8-22 5:8-22 10:8-22 11:8-22 15:8-22
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=inferno -r72 -sOutputFile=wide.p9 "$CASES/wide_then_narrow.ps" || echo "qm exit $?"
$PY "$CASES/formats.py" plan9 wide.p9
