# A full disk ends the page with ioerror on every device of this area (imdi
# with its link profile in place; its PPM file and planes both fail).
MAKE_LINK=$(dirname "$QM")/make_link_icc
"$MAKE_LINK" "$CASES/../../../Resource/iccprofiles" link.icc
cat >page.ps <<'PS'
0 setgray 10 10 50 50 rectfill
{ showpage } stopped { $error /errorname get == } { (written) = } ifelse
PS
for d in inferno mag16 mag256 mgrmono mgrgray2 mgrgray4 mgrgray8 mgr4 mgr8 miff24 cif imdi \
    psdrgb psdcmyk xcf; do
  printf '%s: ' $d
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$d -sOutputFile=/dev/full page.ps 2>&1 | grep -v '^output file'
done
