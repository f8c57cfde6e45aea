# The binary test CIDFont shown between collections, in a save, and after
# its resource is undefined (the scaled font stays current): its members
# keep their Subrs and charstrings wherever the collector moves their data.
/usr/bin/python3 "$CASES/make_cid0.py" bin.ps binary
cp "$CASES/cidfonts.inc.ps" .
cat >gc.ps <<'PS'
(cidfonts.inc.ps) runlibfile
(bin.ps) run
/TestCID0 /CIDFont findresource 100 scalefont setfont
1 1 20 { pop 1000 string pop 2 vmreclaim 10 10 moveto 1 glyphshow 2 glyphshow } for
currentpoint exch = =
save /TestCID0 /CIDFont findresource 50 scalefont setfont 0 0 moveto 2 glyphshow currentpoint pop = restore
/TestCID0 /CIDFont undefineresource
2 vmreclaim
1 glyphshow currentpoint exch = =
PS
"$QM" -dDisableFAPI=true -q -dNODISPLAY -dBATCH -dNOSAFER -I. gc.ps
