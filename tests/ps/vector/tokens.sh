# The drawing as pswrite writes it: a filled rectangle is rf; a stroked
# path whose last two deltas undo the two before them writes them as ^;
# collinear horizontal lines merge into one; a bitmap wider than 16 pixels
# is CCITT encoded at level 2 and hexadecimal at level 1, cached on its
# page and written whole again on the next page.
cat >t.ps <<'PS'
/T3 << /FontType 3 /FontMatrix [1 0 0 1 0 0] /FontBBox [0 0 17 4]
  /Encoding [/a 255 {/.notdef} repeat]
  /BuildChar { pop 17 0 0 0 17 4 setcachedevice
    17 4 true [1 0 0 1 0 0] {<ffff80 000000 aaaa80 555500>} imagemask } bind
>> definefont pop
1 0 0 setrgbcolor 10 10 20 20 rectfill
0 setgray newpath 100 100 moveto 10 0 rlineto 0 10 rlineto -10 0 rlineto 0 -10 rlineto stroke
newpath 200 200 moveto 210 200 lineto 220 200 lineto 230 200 lineto 230 210 lineto closepath fill
/T3 findfont 1 scalefont setfont 100 300 moveto (\000\000) show showpage
100 300 moveto (\000) show showpage
PS
body() { sed -n '/^%%EndPageSetup/,/^%%PageTrailer/p' "$1" | grep -v '^%%\|^gsave mark\|^cleartomark\|^ showpage'; }
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -o l2.ps t.ps; echo "level 2: exit $?"
body l2.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -dLanguageLevel=1 -o l1.ps t.ps
echo "level 1: exit $?"
grep -c '^%%LanguageLevel' l1.ps | sed 's/^/%%LanguageLevel lines: /'
body l1.ps | grep -A2 '^99 300 18 4'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -dLanguageLevel=1.5 -o l15.ps -c showpage
grep '^%%LanguageLevel\|^%%Extensions' l15.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -dLanguageLevel=3 -o l3.ps -c showpage
grep '^%%LanguageLevel\|procset' l3.ps
# LanguageLevel 1.2 is refused.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -o l12.ps -c '{ currentdevice null false mark
  /LanguageLevel 1.2 .putdeviceparams } stopped { $error /errorname get == } if
  clear currentpagedevice /LanguageLevel get =='
for f in l2.ps l1.ps; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o "back-$f-%d.ppm" "$f"
done
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o 'direct%d.ppm' t.ps
for p in 1 2; do
  for f in l2.ps l1.ps; do
    echo -n "$f page $p: "; /usr/bin/python3 "$CASES/compare.py" "direct$p.ppm" "back-$f-$p.ppm"
  done
done
