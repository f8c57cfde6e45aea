# The heads of ps2write output. At the defaults (DSC form): the DSC
# comments, the compressed prolog with the reader and the encodings before
# the first resource, one section per page and the trailer; the bounding
# box is the page in points at any resolution; without TrueType fonts the
# glyph list and the Mac glyph encoding are left out.
dec() { python3 "$CASES/psdec.py" "$@"; }
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -o two.ps "$CASES/two.ps" 2>&1; echo "exit $?"
head -8 two.ps | sed 's/^%%CreationDate: D:[0-9]*.*/%%CreationDate: (the date)/'
grep -a -n '^%%Page\|^%%Trailer\|^%%EOF\|^%%EndProlog' two.ps | sed 's/^[0-9]*:/line:/'
tail -c 15 two.ps | od -An -c
dec prolog two.ps > prolog.txt
for word in '/DSC_OPDFREAD true def' '/SetPageSize true def' '/PDFReader' '/MacRomanEncoding' '/AdobeGlyphList' '/MacGlyphEncoding'; do
  echo "$word: $(grep -c -- "$word" prolog.txt)"
done
# The compressed prolog ends before the first resource.
python3 - <<'PY'
data = open('two.ps', 'rb').read()
line = b'currentfile /ASCII85Decode filter /LZWDecode filter cvx exec\n'
start = data.index(line)
end = data.index(b'~>', start)
print('prolog before the first resource:', end < data.index(b'%%BeginResource'), start < data.index(b'%%BeginResource'))
PY
# Comments are gone from the reader and blanks reduced.
echo "comment lines: $(grep -c "^%" prolog.txt) lines with blanks at an end: $(grep -c "^ \| $" prolog.txt)"
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dHaveTrueTypes=false -o nott.ps "$CASES/two.ps" 2>&1
dec prolog nott.ps > nott.txt
for word in '/MacRomanEncoding' '/AdobeGlyphList' '/MacGlyphEncoding'; do
  echo "HaveTrueTypes false $word: $(grep -c -- "$word" nott.txt)"
done
for r in 72 150 300; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -r$r -o r.ps "$CASES/two.ps" 2>&1
  echo "-r$r: $(grep -a -m1 '^%%BoundingBox' r.ps) $(grep -a -m1 '^%%PageBoundingBox' r.ps)"
done
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -sPAPERSIZE=a4 -o a4.ps "$CASES/two.ps" 2>&1
echo "a4: $(grep -a -m1 '^%%BoundingBox' a4.ps)"
# Uncompressed pages leave the prolog as text.
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -dCompressPages=false -o plain.ps "$CASES/two.ps" 2>&1
echo "uncompressed: $(grep -a -c '^currentfile /ASCII85Decode' plain.ps) $(grep -a -c '^/DSC_OPDFREAD true def$' plain.ps)"
