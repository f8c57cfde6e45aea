# The oprp raster device: a page goes line by line. A white 24-bit page is
# StartRaster with the width, SkipRaster 1 per line and EndRaster; without
# SkipRaster every line is transferred; without StartRaster the page fails
# after StartPage and EndPage, and a regular output file goes with it; on a 1-bit library a line with one black pixel
# is sent and a white one skipped; on a gray library a black line is sent.
S=$(dirname "$QM")/opvp
run() {  # model, PostScript[, output file]
  rm -f log.txt
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE=oprp -sDriver="$S/libopvp_stub_10.so" -sModel="$1" -r10 \
    -o "${3:-log.txt}" -c "$2" >msg 2>&1
  local rc=$?
  [ -e log.txt ] || { echo "[$1] exit $rc: no file"; return; }
  echo "[$1] exit $rc: $(sed -n '/^StartPage/,/^EndPage/p' log.txt | cut -d' ' -f1,2 | uniq -c | tr -s ' ' | tr '\n' ';')"
}
run "" "showpage"
run "off=66" "showpage"
# The failed page leaves no file; the library's calls are read through a
# pipe, which keeps what was written.
run "off=64" "showpage"
run "off=64" "showpage" "|cat >log.txt"
run "cs=0" "0 0 1 1 rectfill showpage"
run "cs=1" "0 0 1000 7.2 rectfill showpage"
