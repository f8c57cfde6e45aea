# Parameters and opening. Each bad value is refused with its error and
# leaves every parameter as it was (a bad value in the same putdeviceprops
# as a good one stores neither); the values read back; pages outside the
# LIPS sizes and resolutions other than 60..600 and 1200 dpi do not open and
# say why; a
# full output file is an ioerror at the page end and at the close.
cat >p.ps <<'PS'
/show { currentdevice getdeviceprops >> dup /Casset get =only ( ) print dup /Nup get =only
  ( ) print dup /UserName get =only ( ) print dup /MediaType get =only ( ) print
  dup /TonerDensity get =only ( ) print dup /Duplex get ==only ( ) print /TonerSaving get == } def
/try { { mark exch aload pop currentdevice putdeviceprops pop } stopped
  { $error /errorname get =only ( ) print cleartomark } { (ok ) print } ifelse show } def
show
[ /Casset 5 /Nup 2 ] try
[ /Casset 12 ] try
[ /Nup 3 ] try
[ /UserName (ThirteenBytes) ] try
[ /UserName (a	tab) ] try
[ /UserName (Office 2) ] try
[ /MediaType (XX) ] try
[ /MediaType (PlainPaperPlainPaperPlainPaperPlainPaper) ] try
[ /MediaType (GlossyFilm) ] try
[ /TonerDensity 9 ] try
[ /TonerDensity 3 /Duplex true /TonerSaving false ] try
[ /BitsPerPixel 16 ] try
[ /Duplex 1 ] try
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -o p.prn p.ps; echo "exit $?"
for args in "-g1224x792 -r72" "-g1224x800 -r72" "-r1300" "-r1200" "-r600x300" "-g283x500 -r72"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v $args -o s.prn -c showpage >log 2>&1
  echo "$args: exit $?, $(head -1 log)"
done
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v -r300 -sOutputFile=/dev/full \
  -c "{ showpage } stopped { \$error /errorname get = } if" 2>&1
echo "full: exit $?"
