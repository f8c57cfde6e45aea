# epswrite: an EPS header with the box of what was drawn, no page bounding
# box, no page-size call, and %%EOF as the last line; written to a pipe, the
# header says (atend) and the box follows %%Trailer, before %%EOF.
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
echo "last line: $(tail -n 1 p.eps)"
# A job of two pages, in one file and in a file per page: every file
# ends with %%EOF.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epswrite -r72 -o two.eps \
  -c '10 10 20 20 rectfill showpage 30 30 5 5 rectfill showpage'
echo "two pages in one file: exit $?; last line: $(tail -n 1 two.eps)"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epswrite -r72 -o 'two-%d.eps' \
  -c '10 10 20 20 rectfill showpage 30 30 5 5 rectfill showpage'
for f in two-1.eps two-2.eps; do
  echo "$f: $(grep -c '^%%EOF' "$f") %%EOF, last line: $(tail -n 1 "$f")"
done
# The same OutputFile may be set again after output was written; another
# one then is refused.
"$QM" -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=pswrite -o a.ps -c '/try { /n count 2 sub def
  { currentdevice null false mark 6 -2 roll .putdeviceparams } stopped
  { $error /errorname get =only } { (ok) =only } ifelse count n sub { pop } repeat ( ) print } def
  0 0 10 10 rectfill showpage /OutputFile (a.ps) try /OutputFile (b.ps) try () ='
# A file per page: each holds its page, and none follows the last page.
mkdir pages
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -o 'pages/p%d.ps' -c 'showpage 0 0 5 5 rectfill showpage'
echo "a file per page: exit $?; $(cd pages && ls | tr '\n' ' ')"
grep -h '^%%Page: \|^%%Pages: [0-9]' pages/*.ps
# A page whose file cannot be opened (a directory has its name) ends with
# the open's error, the pages before it kept.
mkdir bad && mkdir bad/p2.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -o 'bad/p%d.ps' -c '0 0 5 5 rectfill showpage 0 0 5 5 rectfill showpage' >msg 2>&1
echo "second page's file a directory: exit $?; $(grep -m1 -o 'Error: /[a-z]*' msg); $(grep -c '^%%EOF' bad/p1.ps) complete first file"
