# Transparency on a separation device: the page blends in CMYK and its spot
# colours, and each separation gets its own plane (tiffsep, read back with
# tiffinfo; 0 is full ink).
strip() { tiffinfo -d "$1" 2>/dev/null | grep -A1 '^Strip 0' | tail -1; }
ORANGE="[/Separation /Orange /DeviceCMYK { dup 0.5 mul exch 0 0 }] setcolorspace"
run() {
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -r72 -g4x1 -sOutputFile=o.tif -c \
    "<< /SeparationColorNames [/Orange] >> setpagedevice $1" >/dev/null 2>&1
  echo "rc $?"
  for f in o.Cyan o.Magenta o.Yellow o.Black o.s0; do echo "$f:$(strip $f.tif)"; done
}
echo "== Orange on 0-2, Orange at opacity 0.5 on 1-3, cyan at opacity 0.5 on 3"
run "0 .pushpdf14devicefilter $ORANGE 1 setcolor 0 0 2 1 rectfill 0.5 .setopacityalpha 1 setcolor 1 0 2 1 rectfill /DeviceCMYK setcolorspace 1 0 0 0 setcolor 3 0 1 1 rectfill .poppdf14devicefilter showpage"
echo "== Multiply of half Orange over half Orange and over magenta"
run "0 .pushpdf14devicefilter $ORANGE 0.5 setcolor 0 0 2 1 rectfill 0 1 0 0 setcmykcolor 2 0 2 1 rectfill /Multiply .setblendmode $ORANGE 0.5 setcolor 1 0 2 1 rectfill .poppdf14devicefilter showpage"
