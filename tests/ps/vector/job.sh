# A two-page job written by pswrite carries the DSC structure, holds its
# bounding box in the two lines reserved for it, and renders (by qm itself,
# on ppmraw at 72 dpi) as the job does directly: at most 0.1 % of the
# pixels differ by more than 8 in a channel.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -o out.ps "$CASES/job.ps"; echo "pswrite: exit $?"
for line in '%!PS-Adobe-3.0' '%%Pages: (atend)' '%%Creator: Quillmarker 902 (pswrite)' \
    '%%LanguageLevel: 2' '%%BeginResource: procset QM_pswrite_2_0_1001 1.001 0' \
    '%%Trailer' '%%Pages: 2' '%%EOF'; do
  grep -qxF -- "$line" out.ps && echo "has: $line" || echo "MISSING: $line"
done
head -1 out.ps
# The reserved lines (after %%Pages) now hold the box and what is left of them is a comment.
sed -n "3,4p" out.ps
sed -n '5p' out.ps | grep -q '^%\.*$' && echo "rest of the reserved lines: a comment"
grep -c '^%%Page: ' out.ps | sed 's/^/pages: /'
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o 'direct%d.ppm' "$CASES/job.ps"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o 'back%d.ppm' out.ps; echo "rendering out.ps: exit $?"
for p in 1 2; do
  echo -n "page $p: "; /usr/bin/python3 "$CASES/compare.py" "direct$p.ppm" "back$p.ppm"
done
# Written in binary (no ASCII85), it renders the same.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pswrite -r72 -dASCII85EncodePages=false -o bin.ps "$CASES/job.ps"
echo "binary: exit $?; $(grep -c '^%%BeginData' bin.ps) binary blocks; Clean7Bit lines: $(grep -c Clean7Bit bin.ps)"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o 'bin%d.ppm' bin.ps
for p in 1 2; do
  echo -n "binary page $p: "; /usr/bin/python3 "$CASES/compare.py" "direct$p.ppm" "bin$p.ppm"
done
