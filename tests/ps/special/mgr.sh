# MGR: the header of a 612 x 792 page is 79 7A 29 44 2C 38, 32 + depth, 20
# on every device; rows through the boxes page (black at pixels 10..19 of
# rows 0..4, red at rows 10..14) and the colour-map entries. mgrgray4
# writes black as index 1 and white as 15, and maps 1 to (1, 0, 0, 0);
# mgr8 writes red (index 192) as 16 + its rank 168 = B8, black D3, white
# D9; mgrmono has no map.
PY=/usr/bin/python3
for d in mgrmono mgrgray2 mgrgray4 mgrgray8 mgr4 mgr8; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$d -sOutputFile=$d.mgr "$CASES/boxes.ps" || echo "qm exit $?"
  echo "== $d"
  $PY "$CASES/formats.py" mgr $d.mgr 0:0-12 10:0-12 map0 map1 map15
done
