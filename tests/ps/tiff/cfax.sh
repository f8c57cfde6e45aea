# cfax: a two-page SFF file (document header, page headers, one record per
# row, the end record); a row whose code takes 300 bytes is written with the
# 3-byte length; a 2048-pixel row of alternating pixels, whose code is
# longer than the 1000-byte output buffer, is coded complete.
. "$CASES/readback.sh"
run cfax two.sff "$CASES/alternate.ps" -dPAIRS=264 -dBLANK=1
$PY "$CASES/sff.py" two.sff
run cfax wide.sff "$CASES/alternate.ps" -dDEVICEWIDTHPOINTS=720 -dPAIRS=1020
$PY "$CASES/sff.py" wide.sff | grep -v '^document\|^end'
cat >decode.ps <<'PS'
/s (line.bin) (r) file << /K 0 /Columns 2048 /EncodedByteAlign true /FirstBitLowOrder true
  /BlackIs1 true /EndOfBlock false >> /CCITTFaxDecode filter 256 string readstring pop def
/want 256 string def 0 1 254 { want exch 16#AA put } for
s want eq { (the row decodes complete) } { (the row is cut) } ifelse =
PS
"$QM" -q -dBATCH -dNOPAUSE -dNODISPLAY -dNOSAFER decode.ps
