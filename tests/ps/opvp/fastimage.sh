# Images handed to the library whole (FastImage), from the call log at 72
# dpi: without FastImage none is; NoCTM with a 2 x 3 scale folds the scale
# into the destination (no SetCTM); NoRotate with a mirrored image reverses
# the samples and sends a positive xx; a 1-bit gray image with Decode [1 0]
# on a gray library becomes 8-bit (0 bits 255); an Indexed image over CMYK
# goes as 24-bit RGB; a 4-bit image is rendered by the library; a mask with
# Decode [0 1] goes inverted; without SetCTM the image is rendered by the
# library and the page's colour space is back for what follows.
S=$(dirname "$QM")/opvp
run() {  # FastImage, model, PostScript
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=opvp -sDriver="$S/libopvp_stub_10.so" -sModel="$2" -r72 \
    ${1:+-sFastImage=$1} -o log.txt -c "100 100 translate 8 6 scale $3 showpage" >msg 2>&1
  echo "[$1 $2] exit $?"
  awk '/^SetAlphaConstant/ { p = 1; next }
       p && /^(StartDrawImage|SetCTM|ResetCTM|TransferDrawImage|SetColorSpace|SetCurrentPoint|SetPaintMode|SetFillColor)/' log.txt |
    sed 's/ raw=.*//' | uniq | head -12
}
gray8="4 2 8 [4 0 0 -2 0 2] <00408040c0ff2010> image"
run "" "" "$gray8"
run NoCTM "cs=1,query=1/6" "$gray8"
run NoRotate "cs=1,query=1/6" "4 2 8 [-4 0 0 -2 4 2] <00408040c0ff2010> image"
run All "cs=1,query=1/6" "8 1 1 [8 0 0 -1 0 1] <f0> image"
run All "cs=1,query=1/6" "<< /ImageType 1 /Width 8 /Height 1 /BitsPerComponent 1 /Decode [1 0] /ImageMatrix [8 0 0 -1 0 1] /DataSource <f0> >> /DeviceGray setcolorspace image"
run All "" "[/Indexed /DeviceCMYK 1 <00000000 ff000000>] setcolorspace << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 -1 0 1] /DataSource <0001> >> image"
run All "cs=1,query=1/6" "4 2 4 [4 0 0 -2 0 2] <0123456789abcdef> image"
run All "" "8 1 false [8 0 0 -1 0 1] <f0> imagemask"
run All "query=1/6,off=12" "$gray8 0 0 1 1 rectfill"
