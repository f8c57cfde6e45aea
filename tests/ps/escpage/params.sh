# Parameters and opening. A refused value changes nothing and reads back as
# before; job texts that would end their quoted EJL field or line (a quote,
# a newline) are refused; sizes and resolutions outside the printers' are
# not opened; a full output file is an ioerror.
cat >p.ps <<'PS'
/show { currentdevice getdeviceprops >> dup /Casset get =only ( ) print
  dup /MediaType get =only ( ) print dup /TonerDensity get =only ( ) print
  dup /EPLCapMaxResolution get =only ( ) print dup /JobID get =only ( ) print
  /UserName get == } def
/try { { mark exch aload pop currentdevice putdeviceprops pop } stopped
  { $error /errorname get =only ( ) print cleartomark } { (ok ) print } ifelse show } def
show
[ /EPLCapMaxResolution 900 ] try
[ /EPLCapMaxResolution 1200 ] try
[ /Casset 16 ] try
[ /Casset 15 ] try
[ /TonerDensity 6 ] try
[ /MediaType (XX) ] try
[ /MediaType (THICKTHICKTHICKTHICKTHICKTHICKTHI) ] try
[ /MediaType (THICK) ] try
[ /BitsPerPixel 16 ] try
[ /JobID (A"B) ] try
[ /UserName (a
b) ] try
[ /JobID (J1) /UserName (Ann) ] try
[ /TonerSaving null ] try
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -r300 -o p.prn p.ps; echo "exit $?"
for args in "-r600x300" "-r1300" "-r1200" "-g1400x700 -r72" "-g700x1400 -r72" "-g1374x900 -r72"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 $args -o s.prn -c showpage >log 2>&1
  echo "$args: exit $?, $(head -1 log)"
done
# Landscape turns a portrait size once: a reopen keeps it landscape.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r72 -dLandscape -o l%d.prn -c "
  /ms { currentdevice getdeviceprops >> /PageSize get ==only ( ) print } def
  showpage ms mark /BitsPerPixel 24 currentdevice putdeviceprops setdevice showpage ms ()="
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r300 -sOutputFile=/dev/full \
  -c "{ showpage } stopped { \$error /errorname get = } if" 2>&1
echo "full: exit $?"
