# The EJL SET line and model lines for page-device keys and models: copies and
# collation, manual feed and cassettes, duplex, resolution, media types,
# printer names, paper names by page size. NumCopies above 999 is cut and the
# device keeps 999. ManualFeed and MediaType are media-selection keys that
# setpagedevice keeps to itself, so they come from the command line.
run() {  # device, PostScript, then more options
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$1 "${@:3}" -o j.prn -c "$2 showpage" >log 2>&1
  echo "$1 [$2 ${*:3}] exit $?: $(grep -a '^@EJL SET' j.prn | sed 's/ ZO=.*//') $(grep -a 'PRINTER=' j.prn)"
}
run lp9000c "<< /NumCopies 3 /Collate true >> setpagedevice"
run lp8000c "<< /NumCopies 3 /Collate true >> setpagedevice"
run lp9000c "<< /NumCopies 1500 >> setpagedevice"
run lp9000c "" -dManualFeed
run alc9100 "" -dManualFeed
run lp9000c "<< /Casset 2 >> setpagedevice"
run epl5800 "<< /Duplex true >> setpagedevice"
run lp9000c "<< /Duplex true /Tumble true >> setpagedevice"
run lp8700 "<< /HWResolution [1200 1200] >> setpagedevice"
run lp9000c "<< /HWResolution [1200 1200] >> setpagedevice"
run eplmono "<< /EPLCapMaxResolution 1200 /HWResolution [1200 1200] >> setpagedevice"
run lp9000c "" -sMediaType=TRANS
run alc8500 "" -sMediaType=TRANS
run lps6500 ""
run alc1900 ""
run epl2050p "<< /TonerDensity 3 /TonerSaving true /RITOff true /Landscape true >> setpagedevice"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -o j.prn \
  -c "<< /NumCopies 1500 >> setpagedevice showpage currentdevice getdeviceprops >> /NumCopies get =="
for size in "595 842" "612 792" "600 850" "729 1032" "710 1002" "842 595" "283 420"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r72 -o j.prn \
    -c "<< /PageSize [$size] >> setpagedevice showpage"
  echo "$size: $(grep -ao ' PS=[A-Z0-9]*' j.prn)"
done
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r72 -sUserName=Ann -sJobID=J7 -sDocument=Doc.ps \
  -o j.prn -c "<< /HostName (box) /eplComment (first run) >> setpagedevice showpage"
grep -a '^@EJL \(SJ\|JI USER\|CO\)' j.prn
