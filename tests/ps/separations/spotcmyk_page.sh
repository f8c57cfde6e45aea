# A spotcmyk page: the raw CMYK file (4-bit pixels, two a byte, cyan
# highest) and its PCX image with the CMYK palette, and no separation files.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=spotcmyk -sOutputFile=out.raw -c "
  0 0 0 1 setcmykcolor 0 0 72 72 rectfill 1 0 0 0 setcmykcolor 72 0 72 72 rectfill showpage"
ls
stat -c '%n %s' out.raw
/usr/bin/python3 -c "
d = open('out.raw', 'rb').read()
print('bottom row', d[791 * 306:791 * 306 + 72].hex()[:8], d[791 * 306 + 36:791 * 306 + 40].hex(), 'top row', d[:4].hex())"
/usr/bin/python3 "$CASES/pcx_check.py" out.raw out.raw.pcx
