# Images as raster blocks, counted from the output: the 16-entry palette of
# 4-bit images goes once per job (not again on a later page) and again in
# the job a reopen starts; an RGB image with an unusual Decode and a
# quarter-turned one are rendered by the library (no raster block, only
# rectangles), and so are one below a device row and planar data; a white RGB pixel on a monochrome model is gray 255; a 1 x 1
# image mask sends FF on monochrome models, 00 on colour ones; an image drawn
# upside down is a block per row call.
count() { python3 -c "import sys; print(open(sys.argv[1],'rb').read().count(sys.argv[2].encode('latin-1').decode('unicode_escape').encode('latin-1')))" "$@"; }
cat >img4.ps <<'PS'
/im4 { gsave 100 100 translate 16 16 scale 4 4 4 [4 0 0 4 0 0] <0123456789abcdef0123456789abcdef> image grestore } def
im4 im4 showpage im4 showpage
PS
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -r72 -o i4.prn img4.ps; echo "4-bit exit $?"
echo "palettes $(count i4.prn '\x1d64;2;2;16;16plr{E') blocks $(count i4.prn '\x1d2;203;2;')"
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -r72 -o i4r%d.prn \
  -c "/im4 { gsave 100 100 translate 16 16 scale 4 4 4 [4 0 0 4 0 0] <0123456789abcdef0123456789abcdef> image grestore } def
      im4 showpage mark /BitsPerPixel 8 currentdevice putdeviceprops setdevice im4 showpage"
for f in i4r1.prn i4r2.prn; do echo "reopened $f: jobs $(count $f '@EJL SJ') palettes $(count $f '\x1d64;2;2;16;16plr{E')"; done
# The same 2 x 2 RGB image: plain (our raster block, 2 samples wide), with an
# unusual Decode, turned a quarter, squeezed below one device row, and as
# three planes: all but the first are rendered by the library.
for case in "20 20" "20 20 /Decode [0 1 0 1 0 0.5]" "20 20 90" "20 0.3" "20 20 planes"; do
  set -- $case
  decode=""; turn=""; src="/DataSource <ff000000ff000000ffffffff>"
  case $case in *Decode*) decode="${case#20 20 }" ;; *" 90") turn="90 rotate" ;;
    *planes) src="/MultipleDataSources true /DataSource [<ff00ff00> <00ff00ff> <0000ffff>]" ;; esac
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -r72 -o odd.prn -c "100 100.5 translate $turn $1 $2 scale
    << /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 $decode /ImageMatrix [2 0 0 2 0 0]
       $src >> /DeviceRGB setcolorspace image showpage"
  echo "[$case] exit $?: blocks of 2 samples $(count odd.prn '\x1d2;102;0;0;2;')"
done
echo '10 10 translate 1 1 8 [1 0 0 1 0 0] <ffffff> false 3 colorimage showpage' >white.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=epl2050 -r72 -o w.prn white.ps; echo "white exit $?"
python3 - w.prn <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
i = d.index(b'\x1d1;1cu{I')
print('mono gray of white:', d[i + 8])
PY
echo '10 10 translate 5 5 scale 1 1 true [1 0 0 1 0 0] <80> imagemask showpage' >mask.ps
for dev in epl2050 lp9000c; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=$dev -r72 -o m.prn mask.ps
  python3 - m.prn $dev <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
m = re.search(rb'\x1d(\d+);(\d+)u\{I|\x1d(\d+);(\d+)cu\{I', d)
n = int(m.group(1) or m.group(3))
print(sys.argv[2], '1x1 mask data:', d[m.end():m.end() + n].hex())
PY
done
# 8 x 30 gray rows: upright (one block, a data command per row call) and
# upside down (a block per row call).
for flip in "8 30" "8 -30"; do
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=lp9000c -r72 -o f.prn \
    -c "100 300 translate $flip scale 8 30 8 [8 0 0 30 0 0] 240 string image showpage"
  echo "[$flip] exit $?: block headers $(count f.prn '\x1d2;204;4;0;8;') data $(count f.prn 'cu{I') ends $(count f.prn '\x1decrI')"
done
