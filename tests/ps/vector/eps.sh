# epswrite: an EPS header with the box of what was drawn, no page bounding
# box, no page-size call and no %%EOF; written to a pipe, the header says
# (atend) and the box follows %%Trailer.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epswrite -r72 -o o.eps -c '10 10 20 20 rectfill showpage'
echo "epswrite: exit $?"
head -1 o.eps
grep '^%%BoundingBox' o.eps
grep -c '^%%PageBoundingBox' o.eps | sed 's/^/%%PageBoundingBox lines: /'
grep -c 'setpagesize$' o.eps | sed 's/^/setpagesize calls: /'
grep -c '^%%EOF' o.eps | sed 's/^/%%EOF lines: /'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epswrite -r72 '-sOutputFile=|cat >p.eps' \
  -c '10 10 20 20 rectfill showpage'
echo "to a pipe: exit $?"
grep -n 'BoundingBox\|^%%Trailer' p.eps
