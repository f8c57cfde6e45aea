# The reader's traces, switched on when the ps2write output is run:
# PDFR_DEBUG names each object as it is read, PDFR_DUMP with it prints the
# decoded data of a stored content stream (here the tiling pattern's) before
# it runs, and PDFR_STREAM prints each content operator before it runs
# (the page's, then the pattern's); without a switch nothing is printed.
# The page is the same with every switch.
cat >job.ps <<'PS'
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20
   /PaintProc { pop 1 0 0 setrgbcolor 0 0 10 10 rectfill } >> matrix makepattern setpattern
100 100 200 200 rectfill showpage
PS
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=ps2write -o out.ps job.ps 2>&1
"$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r36 -o plain.pgm out.ps 2>&1
while read -r name switches; do
  [ "$switches" = - ] && switches=
  # shellcheck disable=SC2086
  trace=$("$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r36 $switches -o "$name.pgm" out.ps 2>&1)
  same=$(cmp -s plain.pgm "$name.pgm" && echo same || echo DIFFERENT)
  echo "$name: page $same; $(printf '%s' "$trace" | tr '\n' ' ')"
done <<'CASES'
none -
PDFR_DEBUG -dPDFR_DEBUG
PDFR_DUMP_alone -dPDFR_DUMP
PDFR_DEBUG_and_PDFR_DUMP -dPDFR_DEBUG -dPDFR_DUMP
PDFR_STREAM -dPDFR_STREAM
CASES
