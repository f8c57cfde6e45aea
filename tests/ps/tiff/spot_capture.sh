# tiffsep with the spot colorant Gold: a Gold Separation space paints its own
# separation (out.s0.tif, 0 is full colorant), and the CMYK its alternate
# gives for tint 1 is recorded once and shows in the composite; a second
# Gold space changes nothing; a DeviceN space naming None records nothing
# (the composite stays white); a DeviceGray alternate records what the
# device's profile makes of its gray.
. "$CASES/readback.sh"
page() {  # name, colour set-up (the pixel at 0 0 is painted in the space)
  mkdir "$1" && cd "$1"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=tiffsep -g2x1 -r72 -sOutputFile=out.tif -c "
    << /SeparationColorNames [/Gold] /PageSpotColors 1 >> setpagedevice
    $2 0 0 1 1 rectfill showpage" 2>&1 | grep -v '^%%SeparationName: Gold$'
  echo "$1"
  $PY "$CASES/seppix.py" probe out.tif 0,0 1,0
  $PY "$CASES/seppix.py" probe out.s0.tif 0,0 1,0
  cd ..
}
page cmyk '[/Separation /Gold /DeviceCMYK {dup 0.2 mul exch dup 0.4 mul exch 0.8 mul 0}] setcolorspace 1 setcolor'
page second '[/Separation /Gold /DeviceCMYK {dup 0.2 mul exch dup 0.4 mul exch 0.8 mul 0}] setcolorspace
  [/Separation /Gold /DeviceCMYK {pop 1 0 0 0}] setcolorspace 1 setcolor'
page none '[/DeviceN [/Gold /None] /DeviceCMYK {pop 0 0 0}] setcolorspace 1 0 setcolor'
page gray '[/Separation /Gold /DeviceGray {0.75 mul 1 exch sub}] setcolorspace 1 setcolor'
