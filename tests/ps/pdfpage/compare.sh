# Seeded random vector pages (tests/tools/vecpages.py: lines and curves of
# widths 0 to 20, dashes, joins, caps, both fill rules, clips, nested q/Q,
# cm, gray and RGB) against pdftoppm without anti-aliasing, at 72 and 150
# dpi (tests/tools/rastercmp.py gives the rule). pdftoppm finds the
# standard fonts among the Type 1 files qm uses. Other seeds differ for
# reasons where qm follows the stroking rules and pdftoppm does not: a dash
# running through the closing point of a closed subpath is joined there; an
# odd dash array counts its offset over twice its length; strokes under one
# pixel are one-pixel thin lines; miters between flattened curve pieces
# depend on the flattening.
. "$CASES/lib.sh"
tools=$CASES/../../tools
peer_fonts
for seed in 2 3 4 5 6 8; do
  python3 "$tools/vecpages.py" v$seed.pdf $seed 4
  for r in 72 150; do
    "$QM" -q -dBATCH -dNOPAUSE -r$r -sDEVICE=ppmraw -sOutputFile=q$seed-$r-%d.ppm v$seed.pdf
    pdftoppm -aa no -aaVector no -r $r v$seed.pdf p$seed-$r
    for i in 1 2 3 4; do
      echo "seed $seed, $r dpi, page $i: $(python3 "$tools/rastercmp.py" q$seed-$r-$i.ppm p$seed-$r-$i.ppm)"
    done
  done
done
