# Pages PCL XL cannot state and output that cannot be written: a page wider
# than 65535 pixels is a rangecheck when the device opens (from the command
# line, and through setdevice) and nothing is written; grown that large by
# setpagedevice, its showpage is a rangecheck and no file is left (the
# refused page was the job's only one); a full output file makes showpage
# an ioerror, and the run exits with status 1 since the device cannot close
# its output.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5mono -g70000x10 -sOutputFile=wide.prn -c quit
echo "command line: exit $?, $(ls wide.prn 2>/dev/null || echo 'no file')"
cat >open.ps <<'PS'
{ /lj5gray finddevice copydevice mark /HWSize [10 70000] /OutputFile (high.prn) putdeviceprops
  setdevice } stopped { $error /errorname get = } if
PS
"$QM" -q -dBATCH -dNOPAUSE -dNODISPLAY -dNOSAFER open.ps
echo "setdevice: exit $?, $(ls high.prn 2>/dev/null || echo 'no file')"
cat >grow.ps <<'PS'
<< /PageSize [70000 10] >> setpagedevice
{ showpage } stopped { $error /errorname get = } if
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lj5mono -r72 -sOutputFile=grown.prn grow.ps
echo "setpagedevice: $(ls grown.prn 2>/dev/null || echo 'no file')"
cat >full.ps <<'PS'
0 0 10 10 rectfill { showpage } stopped { $error /errorname get = } if
PS
for dev in lj5mono lj5gray; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -g100x10 -sOutputFile=/dev/full full.ps 2>&1
  echo "$dev full: exit $?"
done
