# The custom-colour operators on a CMYK page (pam) and a gray one (pgmraw),
# one pixel each: a custom colour at tint 0.5 and setcmykoverprint with -1
# plates paint as 0 0.5 0 0 setcmykcolor; the separation gray paints on
# every plate; customcolorimage and separationimage samples are amounts of
# ink, 0 the full tint.
cat >cc.ps <<'PS'
0 1 0 0 (Spot) findcmykcustomcolor 0.5 setcustomcolor 0 0 1 1 rectfill
-1 0.5 -1 0 setcmykoverprint 1 0 1 1 rectfill
0 0.5 0 0 setcmykcolor 2 0 1 1 rectfill
0.3 setseparationgray 3 0 1 1 rectfill
gsave 4 0 translate
  2 1 8 [1 0 0 1 0 0] {<0080>} 0.2 0.4 0 0 /Spot2 findcmykcustomcolor customcolorimage
grestore
gsave 6 0 translate 2 1 8 [1 0 0 1 0 0] {<00C0>} separationimage grestore
showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pam -r72 -g8x1 -sOutputFile=cc.pam cc.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r72 -g8x1 -sOutputFile=cc.pgm cc.ps
python3 - <<'PY'
pam = open('cc.pam', 'rb').read()
px = pam[len(pam) - 32:]
print('pam', [tuple(px[i:i + 4]) for i in range(0, 32, 4)])
pgm = open('cc.pgm', 'rb').read()
print('pgm', list(pgm[len(pgm) - 8:]))
PY
