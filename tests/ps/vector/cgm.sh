# The CGM devices, read back by cgmread.py: the metafile descriptor, one
# picture per page with something drawn (a page of white erases writes
# none), the colour table of the indexed devices, solid fills as
# FILL COLOUR and RECTANGLE, bitmaps as CELL ARRAY; every element and
# partition ends where the next begins, and the file ends after END METAFILE.
R="/usr/bin/python3 $CASES/cgmread.py"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cgm24 -r72 -g100x100 -o a.cgm -c \
  '16#12 255 div 16#34 255 div 16#56 255 div setrgbcolor -5 20 10 30 rectfill showpage
   showpage  1 0 0 setrgbcolor 10 10 20 20 rectfill showpage'
echo "cgm24: exit $?"
$R a.cgm -v
for dev in cgm8 cgmmono; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g100x100 -o b.cgm -c \
    '/Helvetica findfont 20 scalefont setfont 10 40 moveto (Hi) show 0.3 setgray 50 50 10 10 rectfill showpage'
  echo "$dev: exit $?"
  $R b.cgm | grep -v 'RECTANGLE\|FILL COLOUR\|INTERIOR STYLE\|CELL ARRAY'
  echo "cell arrays or rectangles: $($R b.cgm | grep -c 'RECTANGLE\|CELL ARRAY')"
done
# Colour pixels (an image) on cgm24 are one cell array of 8-bit components.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cgm24 -r72 -g20x20 -o c.cgm -c \
  '20 20 scale 2 2 8 [2 0 0 2 0 0] {<ff000000ff000000ffffff00>} false 3 colorimage showpage'
echo "image on cgm24: exit $?; $($R c.cgm | grep -c 'CELL ARRAY\|RECTANGLE') cell arrays or rectangles"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cgm24 -o /dev/full -c '0 0 10 10 rectfill showpage' >msg 2>&1
echo "cgm24 to /dev/full: exit $?; $(grep -m1 -o 'Error: /[a-z]*' msg)"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=cgm24 -r72 -g40000x10 -o w.cgm -c '0 0 10 10 rectfill showpage' >msg 2>&1
echo "a page 40000 pixels wide: exit $?; $(grep -m1 -o 'Error: /[a-z]*' msg)"
$R w.cgm
# A new OutputFile ends the metafile and begins another in the new file.
"$QM" -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=cgm24 -r72 -g50x50 -o one.cgm -c \
  '0 0 10 10 rectfill showpage << /OutputFile (two.cgm) >> setpagedevice 5 5 10 10 rectfill showpage'
echo "OutputFile changed: exit $?"
for f in one two; do echo "$f.cgm: $($R $f.cgm | grep -c 'BEGIN PICTURE BODY') picture, $($R $f.cgm | tail -1)"; done
# A new OutputFile that cannot be opened: the next drawing is an ioerror.
mkdir three.cgm
"$QM" -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=cgm24 -o one.cgm -c \
  '0 0 10 10 rectfill showpage << /OutputFile (three.cgm) >> setpagedevice 0 0 10 10 rectfill showpage' >msg 2>&1
echo "new OutputFile a directory: exit $?; $(grep -m1 -o 'Error: /[a-z]*' msg); one.cgm: $($R one.cgm | tail -1)"
