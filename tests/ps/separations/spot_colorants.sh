# Separation and DeviceN colours on spotcmyk with a spot colorant Spot (one
# pixel; the SeparationOrder keeps the device from adding colorants): a
# colorant the device has runs no tint transform and lands in its own
# separation, /All paints every colorant, /None nothing; a colorant the
# device lacks runs the transform once and paints its CMYK; a process
# colorant runs it and still paints directly; a DeviceN space with a missing
# colorant paints all of its colorants through the alternate. Each page
# prints how often its procedure ran after setcolorspace, then the bytes of
# the process file (C M Y K in the high four bits) and of the Spot
# separation (1 bit, high).
page() {  # name, colour set-up
  mkdir "$1" && cd "$1"
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=spotcmyk -g1x1 -sOutputFile=p.raw -c "
    << /SeparationColorNames [/Spot] /SeparationOrder [/Cyan /Magenta /Yellow /Black /Spot] >>
    setpagedevice
    /n 0 def /ran { /n n 1 add def } def /set { /n 0 def setcolor } def
    $2 0 0 1 1 rectfill n =only ( runs ) print showpage"
  /usr/bin/python3 -c "print('$1', open('p.raw', 'rb').read().hex(), open('p.raws0', 'rb').read().hex())"
  cd ..
}
page spot '[/Separation /Spot /DeviceCMYK {ran pop 1 1 0 0}] setcolorspace 1 set'
page spot_string '[/Separation (Spot) /DeviceCMYK {ran pop 1 1 0 0}] setcolorspace 1 set'
page all '[/Separation /All /DeviceCMYK {ran pop 1 1 0 0}] setcolorspace 1 set'
page none '0 0 0 1 setcmykcolor 0 0 1 1 rectfill
  [/Separation /None /DeviceCMYK {ran pop 1 1 0 0}] setcolorspace 1 set'
page lacking '[/Separation /Other /DeviceCMYK {ran 0 exch 0 0}] setcolorspace 1 set'
page process '[/Separation /Yellow /DeviceCMYK {ran pop 1 0 0 0}] setcolorspace 1 set'
page devicen '[/DeviceN [/Spot /Black] /DeviceCMYK {ran pop pop 1 1 0 0}] setcolorspace 1 1 set'
page devicen_lacking '[/DeviceN [/Spot /Other] /DeviceCMYK {ran pop 0 0 0 4 -1 roll}] setcolorspace 1 1 set'
