# miff24: a row of 300 white pixels is two packets, FF FF FF FF (256
# pixels) and FF FF FF 2B (44); a row of alternating colours is one packet
# per pixel with count 0.
PY=/usr/bin/python3
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=miff24 -dDEVICEWIDTH=300 -dDEVICEHEIGHT=2 -r72 \
  -sOutputFile=alt.miff "$CASES/alternate.ps" || echo "qm exit $?"
$PY "$CASES/formats.py" miff alt.miff 1
