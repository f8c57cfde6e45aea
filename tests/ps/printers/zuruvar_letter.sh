# The default page (3060 x 3960 at 360 dpi, the device's margins): the init
# sequence gives the page length 3960 and the margins 45 and 3760 rows. A
# black square of 100 rows prints in 100 one-row bands without weaving (ESC +
# of one row), and in 10 passes of 15 rows under Softweave (ESC + of 15).
for weave in -dnoWeave -dSoftweave; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=zuruvar $weave -sOutputFile=out.prn \
    -c "0 0 0 1 setcmykcolor 100 700 20 20 rectfill showpage" || echo "qm failed"
  python3 - <<'PY'
d = open("out.prn", "rb").read()
print(d[:39].hex(" "))
print(d[39:42].hex(" "), d[-3:].hex(" "), "passes", d.count(b"\x1b\x2e\x01"))
PY
done
