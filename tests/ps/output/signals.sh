# SIGTERM and SIGINT while a job runs: a file with no complete page is
# removed, a multi-page file keeps its complete pages (TIFF directories
# included), and files of complete pages stay; qm then ends by the signal.
# A background command of a script starts with SIGINT ignored: qm is started
# with the default action back.
dfl='import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])'
pages='/p { showpage } def'
# case: signal, device, file name, pages before the job waits, other switches
while read -r sig device name count other; do
  rm -rf out ready && mkdir out
  python3 -c "$dfl" "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$device" -r72 $other -o "out/$name" \
    -c "$pages $count { p } repeat (ready) print flush { } loop" >ready 2>&1 &
  pid=$!
  for i in $(seq 600); do grep -qs ready ready && break; sleep 0.1; done
  before=$(cd out && ls | tr '\n' ' ')
  kill -"$sig" $pid
  wait $pid
  echo "$sig $device $name after $count pages: exit $?; before: $before; left: $(cd out && ls | tr '\n' ' ')"
  for f in out/*.tif; do
    [ -e "$f" ] || continue
    echo "  ${f#out/}: $(tiffinfo "$f" 2>&1 | grep -c 'TIFF Directory') directories, $(tiffinfo "$f" 2>&1 >/dev/null | wc -l) messages"
  done
  for f in out/*.ppm; do
    [ -e "$f" ] || continue
    echo "  ${f#out/}: $(wc -c <"$f") bytes"
  done
done <<'CASES'
TERM tiff24nc all.tif 2
INT tiff24nc all.tif 2
TERM tiff24nc none.tif 0 -dOpenOutputFile=true
INT ppmraw none.ppm 0 -dOpenOutputFile=true
TERM ppmraw page-%d.ppm 2
TERM tiffsep sep.tif 1
CASES
