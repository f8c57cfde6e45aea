# qm refers to no lcms2 function that lcms2's public headers leave
# undeclared, except weakly: an lcms2 update that drops such a function
# still loads and runs qm (nm lists a weak reference as "w", one the loader
# must find as "U"). A program linked statically has no dynamic symbols to
# check and passes.
inc=$(pkg-config --variable=includedir lcms2 2>/dev/null)
[ -n "$inc" ] || inc=/usr/include
nm -D "$QM" 2>/dev/null | awk '($1 == "U" || $1 == "w") && $2 ~ /^_?cms/ { print $1, $2 }' |
  while read -r kind name; do
    grep -qw -- "$name" "$inc/lcms2.h" "$inc/lcms2_plugin.h" && continue
    [ "$kind" = w ] && continue
    echo "private lcms2 function taken strongly: $name"
  done
# And a CMYK page through the output profile still renders.
printf '0.2 0.4 0.6 0.1 setcmykcolor 0 0 20 20 rectfill showpage\n' >cmyk.ps
"$QM" -q -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -g20x20 -sOutputFile=page.ppm cmyk.ps 2>&1
echo "exit $?"
head -c 2 page.ppm; echo
