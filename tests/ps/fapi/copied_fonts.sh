# Copies the font server once refused: a Type 1 copy with FontMatrix 1/10000
# and a zero FontBBox, and a DejaVu Sans copy with a larger CharStrings.
# Both are taken by the server (no "Can't render" fallback) and draw the
# ink the interpreter's own renderer draws.
t1='/Times-Roman findfont dup length dict copy dup /FID undef dup /UniqueID undef
  dup /FontMatrix [0.0001 0 0 0.0001 0 0] put dup /FontBBox [0 0 0 0] put /C1 exch definefont
  500 scalefont setfont 10 10 moveto (I) show showpage'
tt='(/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf) (r) file .loadttfont dup length 1 add dict copy
  dup /FID undef dup /UniqueID undef dup /XUID undef dup /CharStrings get dup length 10 add dict copy
  1 index exch /CharStrings exch put /DV exch definefont 50 scalefont setfont 10 30 moveto (Ix) show showpage'
for f in t1 tt; do
  for d in false true; do
    "$QM" -dBATCH -dNOPAUSE -dNOSAFER -dDisableFAPI=$d -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=$f$d.pgm \
      -c "${!f}" 2>&1 | grep -c "Can't render\|Error" | sed "s/^/$f DisableFAPI=$d: messages /"
  done
  echo "$f: $(/usr/bin/python3 "$CASES/ink.py" compare ${f}false.pgm ${f}true.pgm)"
done
