# Gray levels on the 8-bit gray devices with and without the compositing
# device in front of the page. A 259 x 1 page paints every level k/255 at
# x = k, then 0.7, 2/99 and 0.5: each must come out as k, 179, 5 and 127
# (the nearest level; 0.5 lies between 127 and 128 and stays 127) on
# pgmraw, plain pgm and pnggray alike, painted directly, between the push
# and the pop of the compositing device, shown before the pop, or on a PDF
# page with a transparency group. The composited page reaches the device
# as an 8-bit gray image, so each of its bytes must come back as itself.
# Each line gives the three values read and the levels k that differ.
P='0 .pushpdf14devicefilter'
Q='.poppdf14devicefilter showpage'
LEVELS="[0 1 255 { 255 div } for 0.7 2 99 div 0.5] 0 1 258 { 2 copy get setgray 0 1 1 rectfill } for pop"
# samples FILE: the page's samples, one a line, read back by netpbm.
samples() {
  case $1 in
    *.png) pngtopnm "$1" ;;
    *) pamtopnm <"$1" ;;
  esac | tail -c 259 | od -An -v -tu1 -w1 | tr -d ' '
}
# check LABEL FILE: the samples of 0.7, 2/99 and 0.5, and those of the
# levels k/255 that are not k.
check() {
  samples "$2" | awk -v label="$1" '
    NR <= 256 && $1 != NR - 1 { bad = bad " " NR - 1 "/255 -> " $1 }
    NR > 256 { v[NR] = $1 }
    END { print label ": 0.7 -> " v[257] ", 2/99 -> " v[258] ", 0.5 -> " v[259] ", " \
                (bad == "" ? "k/255 -> k for every k" : "not k:" bad) }'
}
# A one-page PDF of the same levels with a transparency group on the page;
# an ExtGState of opacity 0.5 in its resources, never set, makes the reader
# draw the page through the compositing device.
{
  echo "obj 1"
  echo "<< /Type /Catalog /Pages 2 0 R >>"
  echo "obj 2"
  echo "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
  echo "obj 3"
  echo "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 259 1] /Contents 4 0 R"
  echo "   /Resources << /ExtGState << /GS0 << /ca 0.5 >> >> >>"
  echo "   /Group << /S /Transparency /CS /DeviceGray >> >>"
  echo "obj 4"
  echo "<< >>"
  echo "stream"
  for k in $(seq 0 255); do echo "$k 255 $k" | awk '{ printf "%.6f g %d 0 1 1 re f\n", $1 / $2, $3 }'; done
  echo "0.7 g 256 0 1 1 re f"
  echo "0.020202 g 257 0 1 1 re f"
  echo "0.5 g 258 0 1 1 re f"
  echo "endstream"
} | python3 "$CASES/../../tools/mkpdf.py" group.pdf
while IFS='|' read -r name prog; do
  [ -z "$name" ] && continue
  for dev in pgmraw pgm pnggray; do
    out=levels.$dev
    [ $dev = pnggray ] && out=levels.png
    if [ "$prog" = PDF ]; then
      "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -sOutputFile=$out group.pdf 2>&1
    else
      "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g259x1 -sOutputFile=$out -c "$prog" 2>&1
    fi
    check "$name, $dev" $out
  done
done <<TABLE
painted directly|$LEVELS showpage
through the compositing device|$P $LEVELS $Q
through the compositing device, shown before the pop|$P $LEVELS showpage .poppdf14devicefilter
a PDF page with a transparency group|PDF
TABLE

# A whole page of 0.7 gray, painted directly and shown while the
# compositing device is pushed: every pixel 179 either way.
for dev in pgmraw pnggray; do
  for way in directly "through the compositing device"; do
    prog="0.7 setgray clippath fill showpage"
    [ "$way" = directly ] || prog="$P $prog .poppdf14devicefilter"
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -g20x20 -sOutputFile=full.out -c "$prog" 2>&1
    case $dev in pnggray) pngtopnm full.out >full.pgm ;; *) cp full.out full.pgm ;; esac
    echo "a whole page of 0.7 $way, $dev:$(tail -c 400 full.pgm | od -An -v -tu1 -w1 |
      sort | uniq -c | awk '{ printf " %d pixels of %d", $1, $2 }')"
  done
done

# The composited page on a 16-bit plain pgm: each byte of the 8-bit page
# arrives as 257 times itself or the value just above (the colour fractions
# step by two or three values), never below, so it reads back as itself
# truncated, shifted or rounded to 8 bits.
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=pgm -dGrayValues=65536 -r72 -g259x1 -sOutputFile=deep.pgm \
  -c "$P $LEVELS $Q" 2>&1
pamtopnm -plain <deep.pgm | tail -n +4 | tr -s ' \n' '\n' | grep . | head -256 |
  awk '{ k = NR - 1; d = $1 - 257 * k; if (d != 0 && d != 1) bad = bad " x=" k ": " $1 }
       END { print "16-bit samples of the composited levels: " (bad == "" ? "257 k or 257 k + 1 for every k" : "differ at" bad) }'

# The CMYK maps of the pkm family round the same way: cyan k/255 on a
# 256-level pkmraw (written as RGB) gives red 255 - k, and cyan k/99 on a
# 100-level plain pkm red 99 - k, directly and through the compositing
# device.
CYAN() { echo "[0 1 $1 { $1 div } for] 0 1 $1 { 2 copy get 0 0 0 setcmykcolor 0 1 1 rectfill } for pop"; }
while IFS='|' read -r name dev n pre post; do
  [ -z "$name" ] && continue
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -dGrayValues=$((n + 1)) -r72 -g$((n + 1))x1 \
    -sOutputFile=k.pkm -c "$pre $(CYAN $n) $post" 2>&1
  pamtopnm -plain <k.pkm | tail -n +4 | tr -s ' \n' '\n' | grep . | awk -v n=$n -v name="$name" '
    NR % 3 == 1 { k = (NR - 1) / 3; if ($1 != n - k) bad = bad " x=" k ": " $1 }
    END { print name ": " (bad == "" ? "red " n " - k for every k" : "differs at" bad) }'
done <<TABLE
pkmraw of 256 levels|pkmraw|255||showpage
pkmraw of 256 levels through the compositing device|pkmraw|255|$P|$Q
plain pkm of 100 levels|pkm|99||showpage
TABLE
