# Separation files: one per spot colorant beside the process file, each with
# its PCX image; a SeparationOrder that moves a process colorant makes
# every component a separation; devicen writes 8-bit gray separations.
page() {  # device, output file, page device keys, painting
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$1 -sOutputFile=$2 -c "<< $3 >> setpagedevice $4 showpage"
}
raw_byte() { /usr/bin/python3 -c "import sys; d = open('$1', 'rb').read(); print('$1', len(d), d[$2:$2 + 1].hex())"; }
mkdir one && cd one
page spotcmyk out.raw '/SeparationColorNames [/Orange] /PageSpotColors 1' \
  '0 0 0 1 setcmykcolor 0 0 72 72 rectfill'
ls
raw_byte out.raw $((791 * 306))
raw_byte out.raws0 $((791 * 77))
/usr/bin/python3 "$CASES/pcx_check.py" out.raws0 out.raws0.pcx
cd .. && mkdir order && cd order
page spotcmyk out.raw '/SeparationColorNames [/Orange] /SeparationOrder [/Orange /Black]' \
  '0 0 0 1 setcmykcolor 0 0 72 72 rectfill'
ls
stat -c '%n %s' out.raw
raw_byte out.raws0 $((791 * 77))
raw_byte out.raws1 $((791 * 77))
/usr/bin/python3 "$CASES/pcx_check.py" out.raws1 out.raws1.pcx
cd .. && mkdir devn && cd devn
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=devicen -g1x1 -sOutputFile=p%d.raw -c "
  << /SeparationColorNames [/A /B] /PageSpotColors 0 >> setpagedevice
  0.5 0 0 0 setcmykcolor 0 0 1 1 rectfill showpage showpage"
ls
raw_byte p1.raws0 0
raw_byte p1.raws1 0
/usr/bin/python3 "$CASES/pcx_check.py" p1.raws0 p1.raws0.pcx
/usr/bin/python3 -c "d = open('p1.raws0.pcx', 'rb').read(); print(len(d), d[-768:] == bytes(i // 3 for i in range(768)))"
