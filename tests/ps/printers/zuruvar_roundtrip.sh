# The ink rows a reader rebuilds from the ESC/P2 output of a qmcmyk page with
# text and rules, in the band (no weave), Softweave and delta-row schedules,
# equal the page's bits as bitcmyk writes them at 1 bit a component.
cat > page.ps <<'PS'
<< /.HWMargins [0 0 0 0] >> setpagedevice
0 0 0 1 setcmykcolor /Helvetica findfont 14 scalefont setfont 4 70 moveto (Ink rows) show
1 0 0 0 setcmykcolor 2 60 90 1.5 rectfill
0 1 0 0 setcmykcolor 10 40 3 30 rectfill
0 0 1 0 setcmykcolor 20 20 60 4 rectfill
1 1 0 0 setcmykcolor 50 5 30 50 rectfill
0 0 0 1 setcmykcolor 0 0 100 0.5 rectfill
showpage
PS
size="-r360 -g500x400"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=bitcmyk -dGrayValues=2 $size -sOutputFile=page.bit page.ps || echo "bitcmyk failed"
for schedule in "-dnoWeave" "-dSoftweave" "-sOutputCode=deltarow" "-sOutputCode=plain -dSoftweave"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=zuruvar $size $schedule -sOutputFile=page.prn page.ps || echo "zuruvar failed"
  python3 - "$CASES" "$schedule" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from escp2_decode import decode
w, h = 500, 400
bits = open("page.bit", "rb").read()
stride = (w * 4 + 7) // 8
assert len(bits) == stride * h, len(bits)
inks = decode(open("page.prn", "rb").read(), w, h)
names = {2: "cyan", 1: "magenta", 4: "yellow", 0: "black"}
shift = {2: 3, 1: 2, 4: 1, 0: 0}   # C M Y K from the top bit of each nibble
bad = 0
dots = 0
for y in range(h):
    for x in range(w):
        nib = bits[y * stride + x // 2] >> (4 if x % 2 == 0 else 0) & 15
        for k in (2, 1, 4, 0):
            want = nib >> shift[k] & 1
            got = inks[k][y][x // 8] >> (7 - x % 8) & 1
            dots += got
            if want != got:
                bad += 1
print(sys.argv[2], "differing dots", bad, "inked", dots > 1000)
PY
done
