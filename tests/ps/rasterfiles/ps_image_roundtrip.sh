# psmono and psgray pages run back by qm on pgmraw reproduce the pixels the
# page has when rendered on pgmraw directly (black, white and, on psgray, a
# gray; psmono thresholds the gray the way its 1-bit page does).
cat >page.ps <<'PS'
0 0 3 1 rectfill 0.5 setgray 5 1 2 1 rectfill 0 setgray 7 0 1 2 rectfill showpage
PS
for dev in psgray psmono; do
  "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=$dev -g8x2 -r72 -sOutputFile=page.$dev page.ps
  "$QM" -q -dNOPAUSE -dBATCH -dNOSAFER -sDEVICE=pgmraw -g8x2 -r72 -sOutputFile=back.pgm page.$dev
  if [ $dev = psgray ]; then
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -g8x2 -r72 -sOutputFile=direct.pgm page.ps
  else
    "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -g8x2 -r72 -sOutputFile=direct.pbm page.ps
    # The 1-bit page as gray bytes: 1 (black) is 00, 0 is FF.
    tail -c 2 direct.pbm | od -An -v -tu1 | tr -s ' ' '\n' | grep . |
      while read -r b; do for i in 7 6 5 4 3 2 1 0; do
        if [ $(( (b >> i) & 1 )) = 1 ]; then printf '\000'; else printf '\377'; fi
      done; done >direct.raw
    tail -c 16 back.pgm | cmp -s - direct.raw && echo "$dev: the pixels come back" || echo "$dev: the pixels differ"
    continue
  fi
  cmp -s back.pgm direct.pgm && echo "$dev: the pixels come back" || echo "$dev: the pixels differ"
done
