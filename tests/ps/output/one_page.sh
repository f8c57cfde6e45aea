# PNG, JPEG and PSD files hold one page: several pages sent to one such file
# name without %d warn once, on the second page; a page-numbered name, a
# single page and a multi-page format (PNM) do not warn.
pages='/p { showpage } def'
while read -r device name count; do
  rm -rf out && mkdir out
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$device" -r20 -o "out/$name" -c "$pages $count { p } repeat" 2>&1
  echo "$device $name, $count pages: exit $?; files: $(cd out && ls | tr '\n' ' ')"
done <<'CASES'
png16m all.png 3
pngmono all.png 2
jpeg all.jpg 3
psdcmyk all.psd 2
png16m page-%d.png 3
jpeggray one.jpg 1
ppmraw all.ppm 3
CASES
# The warning comes once per file: a new OutputFile warns again.
"$QM" -q -dNOSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r20 -o out/a.png \
  -c 'showpage showpage << /OutputFile (out/b.png) >> setpagedevice showpage showpage showpage' 2>&1 | sed 's/out\///'
