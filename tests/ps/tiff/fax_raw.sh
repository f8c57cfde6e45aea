# The bare fax streams decode with CCITTFaxDecode to the page; faxg32d codes
# with K 2 at 98 dpi and K 4 at 196 (the file is what CCITTFaxEncode makes
# of the page's rows with that K); a 2000-pixel page is coded 2048 wide;
# OutputFile nul writes nothing.
. "$CASES/readback.sh"
check() {  # fax-file cols K [REENC]
  extra=
  [ -n "${4:-}" ] && extra=-sREENC=$4
  "$QM" -q -dBATCH -dNOPAUSE -dNODISPLAY -dNOSAFER -sFAX=$1 -sPBM=page.pbm -dCOLS=$2 -dK=$3 $extra "$CASES/faxcheck.ps"
}
run pbmraw page.pbm "$CASES/page.ps" -r204x196
for dev in faxg3:0 faxg32d:4 faxg4:-1; do
  run ${dev%:*} ${dev%:*}.fax "$CASES/page.ps"
  echo "${dev%:*}: $(check ${dev%:*}.fax 1728 ${dev#*:})"
done
echo "== K at 196 dpi"
check faxg32d.fax 1728 4 k4.fax >/dev/null; cmp -s faxg32d.fax k4.fax && echo "K 4 codes the same bytes"
check faxg32d.fax 1728 2 k2.fax >/dev/null; cmp -s faxg32d.fax k2.fax || echo "K 2 does not"
echo "== K at 98 dpi"
run pbmraw page.pbm "$CASES/page.ps" -r204x98
run faxg32d low.fax "$CASES/page.ps" -r204x98
check low.fax 1728 2 k2.fax; cmp -s low.fax k2.fax && echo "K 2 codes the same bytes"
check low.fax 1728 4 k4.fax >/dev/null; cmp -s low.fax k4.fax || echo "K 4 does not"
echo "== 2000 pixels are coded 2048 wide"
run pbmraw page.pbm "$CASES/page.ps" -r204x196 -dDEVICEWIDTHPOINTS=706 -dDEVICEHEIGHTPOINTS=100
head -c 80 page.pbm | sed -n 3p
run faxg4 wide.fax "$CASES/page.ps" -dDEVICEWIDTHPOINTS=706 -dDEVICEHEIGHTPOINTS=100
check wide.fax 2048 -1
echo "== nul"
run faxg3 nul "$CASES/page.ps"
ls -l nul | awk '{ print $5 }'
