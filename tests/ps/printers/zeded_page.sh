# zeded: a blank 16 x 2 page on the Stylus Photo 7600 at 360 dpi is the job
# header, a pass a row of seven empty colours and the trailer, 520 bytes;
# separations and ProfileOut puts; setup files and geometry the device
# refuses fail the page with nothing written.
PY=/usr/bin/python3
echo showpage >blank.ps
printf 'Model: Stylus Photo 7600\nResolution: 360\n' >s.txt
"$QM" -q -dNOSAFER -sDEVICE=zeded -r360 -g16x2 -sSetupFile=s.txt -o out.prn blank.ps 2>&1
echo "exit $?"
$PY - <<'PY'
d = open('out.prn', 'rb').read()
b = bytes
want = b'\x1b@\x1b@\x1b(R\x08\x00\x00REMOTE1'
for a, v in [(1, 0), (2, 6), (3, 0), (4, 0x81), (5, 0x33), (8, 0), (9, 2), (10, 0),
             (0x80, 1), (0x81, 0)]:
    want += b'SN\x03\x00\x00' + b([a, v])
want += (b'DR\x04\x00\x00\x01\x00\x00DR\x04\x00\x00\x00\x00\x00PH\x02\x00\x00\x00'
         b'FP\x03\x00\x00\x00\x00AC\x02\x00\x00\x40SN\x03\x00\x00\x84\x01'
         b'PP\x03\x00\x00\x03\x00IK\x02\x00\x00\x01EX\x06\x00\x00\x00\x00\x00\x14\x00'
         b'\x1b\x00\x00\x00\x1b(G\x01\x00\x01\x1b(U\x05\x00\x02\x02\x02\xa0\x05'
         b'\x1b(S\x08\x00\x80\x43\x00\x00\xb8\x00\x00\x00'
         b'\x1b(c\x08\x00\x00\x00\x00\x00\xb8\x00\x00\x00\x1b(D\x04\x00\x40\x0b\x08\x08')
for y in range(2):
    want += b'\x1b(V\x02\x00\x00\x00' if y == 0 else b'\x1b(v\x04\x00\x01\x00\x00\x00'
    for c in (0, 1, 2, 4, 0x11, 0x12, 0x10):
        want += b'\x1b($\x04\x00\x00\x00\x00\x00\x1bi' + b([c]) + b'\x01\x01\x02\x00\x01\x00\x01\x00\x00'
want += b'\x0c\x1b@'
print(len(d), 'bytes,', 'as wanted' if d == want else 'DIFFERS')
PY
echo "-- parameters"
cat >params.ps <<'PS'
/d currentdevice def
/p { d null .getdeviceparams >> exch get } def
d null true mark /ProcessColorModel /DeviceCMYK /SeparationColorNames [/Cyan /Spot /Black]
  .putdeviceparams pop
(CMYK + Spot: ) print /BitsPerPixel p ==
d null true mark /ProcessColorModel /DeviceRGB /SeparationColorNames [/Spot]
  .putdeviceparams pop
(RGB: ) print /BitsPerPixel p ==
{ d null true mark /ProcessColorModel /DeviceCMYK
  /SeparationColorNames [/S1 /S2 /S3 /S4 /S5] .putdeviceparams } stopped
{ (nine components: ) print $error /errorname get == } if clear
/long { string 0 1 2 index length 1 sub { 1 index exch 120 put } for } def
{ d null true mark /ProfileOut 256 long .putdeviceparams } stopped
{ (256 bytes: ) print $error /errorname get == } { (256 bytes: ) print == } ifelse clear
% 255 bytes pass the length check and fail as a missing profile.
{ d null true mark /ProfileOut 255 long .putdeviceparams } stopped
{ (255 bytes: ) print $error /errorname get == } { (255 bytes: ) print == } ifelse clear
{ d null true mark /ProfileOut (missing.icc) .putdeviceparams } stopped
{ (missing profile: ) print $error /errorname get == } { (missing profile: ) print == } ifelse clear
/SetupFile p == /ProfileOut p ==
PS
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=zeded -r72 -sOutputFile=/dev/null params.ps 2>&1 |
  sed 's/ at [^ ]*:[0-9]*//'
echo "-- refused pages"
mkdir dir
mkfifo fifo
printf 'Model: Stylus X\nResolution: 720\n' >unknown.txt
printf 'Model: Stylus Photo 870\n' >nores.txt
printf 'Model: Stylus Photo 870\nResolution: 720x5760\n' >tall.txt
for s in dir fifo /dev/zero missing.txt unknown.txt nores.txt tall.txt; do
  rm -f r.prn
  timeout 20 "$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=zeded -r72 -g16x4 -sSetupFile=$s \
    -sOutputFile=r.prn -c "{ showpage } stopped { \$error /errorname get == } if" 2>/dev/null
  echo "$s: exit $? bytes $(stat -c %s r.prn 2>/dev/null || echo none)"
done
# A page refused after a complete one leaves the file with that page alone.
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=zeded -r360 -g16x2 -sSetupFile=s.txt -o two.prn \
  -c "showpage << /SetupFile (missing.txt) >> setpagedevice { showpage } stopped { \$error /errorname get == } if" 2>/dev/null
cmp -s out.prn two.prn && echo "second page refused: the first page alone"
echo "-- SetupFile under the restricted mode"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=zeded -r72 -sOutputFile=/dev/null \
  -c "{ currentdevice null true mark /SetupFile (/etc/passwd) .putdeviceparams } stopped { \$error /errorname get == } if" 2>&1
# A setup file named on the command line stays readable in the restricted
# mode; a job cannot name another.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=zeded -r360 -g16x2 -sSetupFile="$PWD/s.txt" -o safe.prn \
  blank.ps 2>&1
echo "command line under the restricted mode: exit $? bytes $(stat -c %s safe.prn)"
