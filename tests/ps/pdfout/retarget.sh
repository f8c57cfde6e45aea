# A new OutputFile for an open PDF or ps2write writer finishes the document
# so far in the old file and goes on in a fresh one: each file holds its own
# pages and is complete (the writer's streams once stayed on the closed file:
# use after free). Set by setpagedevice and by putdeviceprops on the current
# device; the same name again changes nothing. Page n is n*100 points wide,
# so the page sizes tell which pages each file holds.
for dev in duzudide ps2write; do
  ext=pdf; [ $dev = ps2write ] && ext=ps
  cat >job.ps <<PS
/page { /n exch def << /PageSize [ n 100 mul 100 ] >> setpagedevice 10 10 80 80 rectfill showpage } def
1 page
<< /OutputFile (b.$ext) >> setpagedevice
2 page 3 page
mark /OutputFile (c.$ext) currentdevice putdeviceprops setdevice
4 page
<< /OutputFile (c.$ext) >> setpagedevice
5 page
PS
  rm -f a.$ext b.$ext c.$ext ./*-back.pdf
  "$QM" -q -dNOSAFER -dNOPAUSE -dBATCH -sDEVICE=$dev -o a.$ext job.ps 2>&1; echo "$dev: exit $?"
  for f in a b c; do
    [ -f "$f.$ext" ] || { echo "  $f.$ext: missing"; continue; }
    if [ $ext = ps ]; then
      "$QM" -q -dNOPAUSE -dBATCH -sDEVICE=duzudide -o "$f-back.pdf" "$f.ps" 2>&1
      pdf=$f-back.pdf
    else
      pdf=$f.pdf
    fi
    check=$(qpdf --check "$pdf" >/dev/null 2>&1 && echo valid || echo INVALID)
    echo "  $f.$ext: $check, page widths:" \
      $(pdfinfo -f 1 -l 99 "$pdf" | awk '/^Page +[0-9]+ size:/ {print $4}')
  done
done
