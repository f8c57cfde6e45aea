# pcx2up keeps each odd page in its band files and prints it with the next
# page side by side: pages 1 and 2 (red, blue) share the second file, page 1
# on the left; page 3 (green) comes alone on the left of a white sheet at
# close. No band file is left in the scratch directory.
mkdir tmp
TMPDIR=$PWD/tmp "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pcx2up -r36 -sOutputFile=sheet%d.pcx \
  "$CASES/threepages.ps" 2>&1
echo "exit $?"
ls sheet*.pcx
ls tmp | wc -l
# The sheet is 2 inches and two pages wide; the pages sit half an inch in
# from the left and from each other.
for f in sheet2 sheet3; do
  pcxtoppm $f.pcx > $f.ppm
  python3 - $f.ppm <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
magic, w, h, maxval, px = data.split(maxsplit=4)
w, h = int(w), int(h)
def at(x):
    i = ((h // 2) * w + x) * 3
    return '%02x%02x%02x' % tuple(px[i:i + 3])
print(w, h, ' '.join(at(x) for x in (5, 20, 322, 340, 362, 664, 680)))
PY
done
# A sheet refused because the buffer size changed since the odd page was
# kept (between the two pages, or before the close) is a rangecheck, and
# the saved pages' band files go with it; no sheet file is left (one named
# per page or one for the job), where an empty one was left before.
for when in between atclose between1 atclose1; do
  rm -rf tmp sheet*.pcx; mkdir tmp
  name=sheet%d.pcx
  case $when in *1) name=sheet.pcx; esac
  {
    echo '1 0 0 setrgbcolor clippath fill showpage'
    echo '<< /BufferSpace 300000 >> setpagedevice'
    case $when in between*) echo '0 0 1 setrgbcolor clippath fill showpage'; esac
  } > refused.ps
  TMPDIR=$PWD/tmp "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pcx2up -r36 -sOutputFile=$name \
    refused.ps 2>&1 | grep -o -m1 -e 'rangecheck in --showpage--' -e 'ERROR -15 closing'
  echo "$when: $(ls tmp | wc -l) band files left, $(ls sheet*.pcx 2>/dev/null | wc -l) sheet files"
done
