# The three forms of the test CIDFont, loaded from files in the current
# directory.
for m in bin:binary hex:hex; do
  /usr/bin/python3 "$CASES/make_cid0.py" ${m%%:*}.ps ${m#*:}
done
/usr/bin/python3 "$CASES/make_cid0.py" mat.ps binary fontmatrix
cp "$CASES/cidfonts.inc.ps" .
"$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -I. "$CASES/files.ps"
