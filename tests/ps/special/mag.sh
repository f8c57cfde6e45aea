# MAG: a white mag256 page (636 x 800, 159 flag bytes a row) codes only the
# first unit of row 0 as pixel data; flag B holds row 0's flags 01 11 11 ...
# and one 40 for row 1. The comment says "Unknown" though USER is set. A
# mag16 page with a black and a red box decodes back to them (black index
# 0, red 0C, white 0F); a width of 630 becomes 632.
PY=/usr/bin/python3
echo showpage >white.ps
USER=someone "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=mag256 -sOutputFile=white.mag white.ps || echo "qm exit $?"
$PY "$CASES/formats.py" mag white.mag 0:0-4 799:632-636
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=mag16 -r72 -dDEVICEWIDTHPOINTS=612 -dDEVICEHEIGHTPOINTS=792 \
  -sOutputFile=boxes.mag "$CASES/boxes.ps" || echo "qm exit $?"
$PY "$CASES/formats.py" mag boxes.mag 0:4-11 4:4-11 10:4-11 15:4-11
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=mag16 -dDEVICEWIDTH=630 -dDEVICEHEIGHT=4 \
  -sOutputFile=narrow.mag white.ps || echo "qm exit $?"
$PY "$CASES/formats.py" mag narrow.mag | grep '^mode'
