# The four forms of the test CIDFont (binary, hex, with a FontMatrix, hex
# data in two strings with a charstring across them), loaded from files in
# the current directory.
for m in bin:binary hex:hex; do
  /usr/bin/python3 "$CASES/make_cid0.py" ${m%%:*}.ps ${m#*:}
done
/usr/bin/python3 "$CASES/make_cid0.py" mat.ps binary fontmatrix
/usr/bin/python3 "$CASES/make_cid0.py" bighex.ps hex big
cp "$CASES/cidfonts.inc.ps" .
"$QM" -dDisableFAPI=true -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER -I. "$CASES/files.ps"
