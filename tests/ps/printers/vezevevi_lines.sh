# The vezevevi line writers: Canon BJ raster lines with their skips, and
# Pcl rows from command templates (integer conversions only, anything else
# copied as it stands) with the begin-page numbers adjusted to the page.
run() { "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=vezevevi -r72 "$@"; }
hex() { python3 -c 'import sys; print(sys.argv[1] + ":", open(sys.argv[2], "rb").read().hex(" ").upper())' "$@"; }
# One black component (a falling transfer: black is a dot); a dot in the
# first byte of line 0 and a two-byte line after three blank lines.
cat >lib.ps <<'PS'
/cfg { mark exch {} forall /upColorModel /DeviceGray /upComponentBits [1]
       /upWhiteTransfer [1 0] /upRendering /ErrorDiffusion /upFSZeroInit true >> setpagedevice } def
/page { 0 setgray 0 4 3 1 rectfill 0 0 10 1 rectfill showpage } def
PS
echo "-- Canon"
echo '<< /upOutputFormat /Canon >> cfg page' >canon.ps
run -g16x5 -o canon.prn lib.ps canon.ps && hex canon canon.prn
echo "-- Canon, four components: blank components are sent empty"
echo '<< /upOutputFormat /Canon /upColorModel /DeviceCMYK /upComponentBits [1 1 1 1]
   /upOutputComponentOrder [3 2 1 0] >> cfg 0 1 0 0 setcmykcolor 0 4 3 1 rectfill showpage' >canon4.ps
run -g16x5 -o canon4.prn lib.ps canon4.ps && hex canon4 canon4.prn
echo "-- Pcl without and with a Y move"
for y in "" "/upYMoveCommand (<y%dY>)"; do
  echo "<< /upOutputFormat /Pcl /upWriteComponentCommands [(<w%s%n%dW>)] $y >> cfg page" >pcl.ps
  run -g16x5 -o pcl.prn lib.ps pcl.ps && python3 -c 'print(open("pcl.prn", "rb").read())'
done
echo "-- Pcl templates: widths, signs and other conversions"
echo '<< /upOutputFormat /Pcl /upWriteComponentCommands [(%5d|%-4d|%03d|%x%%%ld)] >> cfg page' >tpl.ps
run -g16x5 -o tpl.prn lib.ps tpl.ps && python3 -c 'print(open("tpl.prn", "rb").read())'
echo "-- Pcl begin-page adjustments"
echo '<< /upOutputFormat /Pcl /upWriteComponentCommands [(W%d)] /upAdjustPageWidthCommand true
   /upAdjustPageLengthCommand true /upAdjustResolutionCommand true
   /upBeginPageCommand (\033%-12345X@PJL SET PAPERLENGTH = 100\r\n@pjl set resolution=1 x\nno PJL SET PAPERWIDTH=1\n\033*t3R\033*r0s1A\033*r12T\033*p0X) >> cfg
   showpage [/upBeginPageCommand] { dup =only ( ) print currentdevice null .getdeviceparams >> exch get == } forall' >adj.ps
run -r100 -g16x50 -o /dev/null lib.ps adj.ps
echo '<< /upOutputFormat /Pcl >> cfg { showpage } stopped { $error /errorname get == } if' >nowrite.ps
run -g16x5 -o nowrite.prn lib.ps nowrite.ps 2>&1
