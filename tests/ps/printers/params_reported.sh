# Printer parameters read back as the device uses them, and wrong ones
# refused with their error: vezevevi's ProcessColorModel follows the
# components of its colour model; an output width or height beyond a page
# is a rangecheck (before, it was kept and the page wrote two thousand
# million blank lines); a file name of 256 bytes or of the wrong type fails
# the put on zeded and xcf and keeps the old name (before, the put
# answered success); a lips4v page that does not open says why.
cat >upd.ps <<'PS'
/d currentdevice def
/p { d null .getdeviceparams >> exch get } def
/try { { d null true mark 5 -1 roll aload pop .putdeviceparams } stopped
       { $error /errorname get =only } { pop (ok) =only } ifelse clear } def
[[/DeviceGray [1]] [/DeviceRGB [1 1 1]] [/DeviceCMYK [1 1 1 1]] [/DeviceRGBW [1 1 1 1]]
 [/DeviceCMYKgenerate [1 1 1 1]] [/DeviceRGB2CMYK [1 1 1 1]]] {
  aload pop /bits exch def /model exch def
  [/upColorModel model /upComponentBits bits /upComponentShift null /upColorInfo null] try
  ( ) print model =only ( ) print /ProcessColorModel p ==
} forall
[[/upOutputHeight 8388608] [/upOutputHeight 2147483647] [/upOutputWidth 8388608]
 [/upOutputHeight 8388607] [/upOutputWidth 640]] {
  /pair exch def pair try ( ) print pair 0 get dup =only ( ) print p ==
} forall
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=vezevevi -r72 -g3x2 -sOutputFile=/dev/null upd.ps 2>&1
echo "vezevevi: exit $?"
cat >names.ps <<'PS'
/d currentdevice def
/long { string 0 1 2 index length 1 sub { 1 index exch 120 put } for } def
/try { /v exch def /k exch def
       { d null true mark k v .putdeviceparams } stopped
       { k =only ( ) print $error /errorname get =only } { pop k =only ( ok) print } ifelse clear
       ( ) print d null .getdeviceparams >> k get length == } def
/ProfileOut 256 long try
/ProfileOut 17 try
PS
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=zeded -r72 -sOutputFile=/dev/null names.ps 2>&1
echo "zeded: exit $?"
echo "/SetupFile 256 long try /SetupFile 5 try" >>names.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=zeded -r72 -sOutputFile=/dev/null names.ps 2>&1 |
  tail -2
sed -i '/SetupFile/d' names.ps
echo '/ProfileRgb 300 long try /ProfileCmyk 0 try' >>names.ps
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=xcf -r72 -sOutputFile=/dev/null names.ps 2>&1
echo "xcf: exit $?"
for args in "-g1224x800 -r72" "-r1300" "-r600x300"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lips4v $args -o s.prn -c showpage >out 2>err
  echo "lips4v $args: exit $?, $(cat err) / $(cat out)"
done
