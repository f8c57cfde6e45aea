# A Metrics entry [side-bearing width] for a glyph of a Type 1 font drawn by
# FreeType: the server moves no Type 1 glyph to another side bearing, so
# the client shifts its raster (in the cache, painted as a mask, painted
# through an image mask, and oversampled for anti-aliased text). Times-Roman
# "I" with Metrics [200 333] at 100 pt from x 10: its ink starts at x 30,
# as natively; its advance is 33.3. A glyph without an entry keeps its own
# side bearing.
font='/Times-Roman findfont dup length 1 add dict copy dup /FID undef dup /UniqueID undef
  dup /Metrics << /I [200 333] >> put /TM exch definefont 100 scalefont setfont'
for mode in "cached:" "not cached:300 setcachelimit" "not cached, grey:300 setcachelimit 0.5 setgray" \
            "anti-aliased:-dTextAlphaBits=4" "native:-dDisableFAPI=true"; do
  label=${mode%%:*} rest=${mode#*:} sw= ps=
  case $rest in -d*) sw=$rest ;; *) ps=$rest ;; esac
  adv=$("$QM" -q -dBATCH -dNOPAUSE -dNOSAFER $sw -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=m.pgm -c "$font $ps
    10 10 moveto (I) show currentpoint pop 10 mul round cvi = showpage" 2>&1)
  echo "$label: advance $adv, $(/usr/bin/python3 "$CASES/ink.py" x m.pgm)"
done
"$QM" -q -dBATCH -dNOPAUSE -dNOSAFER -sDEVICE=pgmraw -r72 -g100x100 -sOutputFile=m.pgm -c "$font 10 10 moveto (l) show showpage"
echo "no entry (l): $(/usr/bin/python3 "$CASES/ink.py" x m.pgm)"
