# Transparency on a banded page in the cases that end badly: the errors are
# the full page's and so are the pages (cmp), for each band height.
P='0 .pushpdf14devicefilter'
DEV=ppmraw
Q='.poppdf14devicefilter'
run() {  # NAME PROGRAM: the error names, the page count, and whether banded = full
  local name=$1 prog=$2 res=""
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$DEV -r72 -g200x100 -sOutputFile=full.%d -c "$prog" >full.txt 2>&1
  for bh in 0 13; do
    "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$DEV -r72 -g200x100 -dMaxBitmap=10000 -dBandHeight=$bh \
      -sOutputFile=band.%d -c "$prog" >band.txt 2>&1
    [ "$(grep -o -e 'Error: /[a-zA-Z]*' -e '^/[a-zA-Z]*' full.txt)" = "$(grep -o -e 'Error: /[a-zA-Z]*' -e '^/[a-zA-Z]*' band.txt)" ] ||
      res="$res errors differ at $bh;"
    for p in $(ls full.[0-9]* 2>/dev/null); do cmp -s "$p" "band.${p#full.}" || res="$res page ${p#full.} differs at $bh;"; done
    rm -f band.[0-9]*
  done
  echo "$name: $(grep -o -e 'Error: /[a-zA-Z]*' -e '^/[a-zA-Z]*' full.txt | tr '\n' ' ')$(ls full.[0-9]* 2>/dev/null | wc -l) pages${res:+;$res}"
  rm -f full.[0-9]*
}
run "end group after a page shown inside it" "$P << >> 10 10 50 50 .begintransparencygroup 1 0 0 setrgbcolor 0 0 100 100 rectfill showpage .endtransparencygroup $Q showpage"
run "end mask without a mask" "$P 0 .endtransparencymask $Q showpage"
run "pop with a group open, then a plain page" "$P << >> 10 10 50 50 .begintransparencygroup 1 0 0 setrgbcolor 0 0 100 100 rectfill $Q showpage 0 0 1 setrgbcolor 0 0 200 100 rectfill showpage"
run "pop inside a mask definition" "$P false << /Subtype /Alpha >> 0 0 50 50 .begintransparencymaskgroup 0 setgray 0 0 10 10 rectfill $Q showpage"
run "groups nested until memory runs out, then the pop and a page" "$P 1 0 0 setrgbcolor 0 0 200 100 rectfill { { << >> 0 0 200 100 .begintransparencygroup } loop } stopped pop \$error /errorname get == $Q showpage 0 0 1 setrgbcolor 0 0 200 50 rectfill showpage"
run "two pushes and two pops" "$P $P 0.5 .setopacityalpha 1 0 0 setrgbcolor 0 0 100 100 rectfill $Q $Q showpage"
run "erasepage while pushed" "$P 1 0 0 setrgbcolor 0 0 100 100 rectfill erasepage 0.5 .setopacityalpha 0 0 10 10 rectfill $Q showpage"
run "text at opacity 0.5 and a copypage" "$P 0.5 .setopacityalpha /Helvetica findfont 30 scalefont setfont 10 10 moveto (Hello) show copypage $Q showpage"
# The same on a separation device, whose bands blend in CMYK and spots:
# pages shown and ended while the compositing device is pushed.
DEV=psdcmyk
run "psdcmyk: end group after a page shown inside it" "$P << >> 10 10 50 50 .begintransparencygroup 1 0 0 setrgbcolor 0 0 100 100 rectfill showpage .endtransparencygroup $Q showpage"
run "psdcmyk: pop with a group open, then a plain page" "$P << >> 10 10 50 50 .begintransparencygroup 1 0 0 setrgbcolor 0 0 100 100 rectfill $Q showpage 0 0 1 setrgbcolor 0 0 200 100 rectfill showpage"
run "psdcmyk: erasepage while pushed" "$P 1 0 0 setrgbcolor 0 0 100 100 rectfill erasepage 0.5 .setopacityalpha 0 0 10 10 rectfill $Q showpage"
run "psdcmyk: a spot at opacity 0.5 and a copypage" "<< /SeparationColorNames [/Orange] >> setpagedevice $P 0.5 .setopacityalpha [/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace 1 setcolor 0 0 100 60 rectfill copypage 0 1 0 0 setcmykcolor 50 0 100 100 rectfill $Q showpage"
