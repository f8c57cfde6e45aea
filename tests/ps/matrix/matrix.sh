# The device matrix: pages.ps (three small pages: fills with both rules,
# dashed strokes, a Type 1 and a Type 3 font, masked images, a pattern and a
# Separation colour) runs on every device of qm's device list that writes a
# file, each in a directory of its own and several at a time. digest.py
# reads back what each wrote and gives one line per device (exit status,
# files, bytes, a digest of the decoded pixels or of the bytes); the lines
# must be those of devices.txt.
#
# A device in the list without a line fails, and the message prints the line
# to add; a line for a device that is not in the list fails; a changed line
# prints the one expected and the one got. To see which file of a device
# changed, print its per-file lines:
#   QM=build/ci/qm CASES=tests/ps/matrix MATRIX_ONLY=DEVICE MATRIX_VERBOSE=1 \
#     bash tests/ps/matrix/matrix.sh
# To write devices.txt anew from this build (then read the diff before
# committing it):
#   QM=build/ci/qm CASES=tests/ps/matrix MATRIX_UPDATE=1 bash tests/ps/matrix/matrix.sh
# MATRIX_JOBS sets how many devices run at once (default 4).
set -u
PY=/usr/bin/python3
QM=$(cd "$(dirname "$QM")" && pwd)/$(basename "$QM")
CASES=$(cd "$CASES" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
TABLE=$CASES/devices.txt
JOBS=${MATRIX_JOBS:-4}
if [ -n "${MATRIX_UPDATE:-}" ] && [ -n "${MATRIX_ONLY:-}" ]; then
  echo "MATRIX_UPDATE writes the whole table: run it without MATRIX_ONLY"
  exit 1
fi

# Devices that write no file: the window devices, the devices that drop or
# only measure the page.
excluded() {
  case $1 in
    x11*) return 0 ;;        # windows on an X server (tests/x11)
    null | nullpage) return 0 ;;
    bbox) return 0 ;;        # prints the bounding box, writes no page
  esac
  return 1
}

# One device: qm runs in directory DEVICE and writes into DEVICE/out, so that
# the set-up some devices need stays out of what is counted.
run_device() {
  dev=$1
  mkdir -p "$dev/out"
  cd "$dev" || return
  out=out/p%d
  extra=()
  case $dev in
    imdi)     # reads the colour link link.icc from the current directory
      "$(dirname "$QM")/make_link_icc" "$CASES/../../../Resource/iccprofiles" link.icc ;;
    wtscmyk)  # finds its screens on the library path; names end in c.pbm
      "$PY" "$CASES/../special/make_wts.py" screens
      extra=(-Iscreens); out=out/p%dc.pbm ;;
    lips4v)   # takes pages of at least 284 x 419 points
      extra=(-g284x419) ;;
    alc* | epl* | lp[0-9]* | lps*)  # ESC/Page: pages of at least 274 x 415 points
      extra=(-g274x415) ;;
    opvp | oprp)  # through the recording test library: the file is its call log
      extra=(-sDriver="$(dirname "$QM")/opvp/libopvp_stub_10.so") ;;
    zeded)    # prints what its setup file names: a model at the page's 72 dpi
      printf 'Model: Stylus Photo 7600\nResolution: 72\n' >setup.txt
      extra=(-dNOSAFER -sSetupFile=setup.txt) ;;
  esac
  # The glyphs are the interpreter's own renderer's (DisableFAPI): the
  # matrix checks devices, not the font server.
  timeout 120 "$QM" -q -dBATCH -dNOPAUSE -dDisableFAPI=true -sDEVICE="$dev" -g96x96 -r72 \
    ${extra[@]+"${extra[@]}"} -sOutputFile="$out" "$CASES/pages.ps" >messages 2>&1 </dev/null
  rc=$?
  "$PY" "$CASES/digest.py" "$dev" "$rc" out ${MATRIX_VERBOSE:+-v} >line
}
export -f run_device
export QM CASES PY

devices=$("$QM" -q -dNODISPLAY -dBATCH -c 'devicenames { = } forall' | LC_ALL=C sort)
[ -n "$devices" ] || { echo "qm listed no devices"; exit 1; }
run=()
for dev in $devices; do
  excluded "$dev" && continue
  [ -n "${MATRIX_ONLY:-}" ] && [ "$dev" != "$MATRIX_ONLY" ] && continue
  run+=("$dev")
done
printf '%s\n' "${run[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_device "$1"' _ {}

got=$(for dev in "${run[@]}"; do cat "$dev/line"; done)

if [ -n "${MATRIX_UPDATE:-}" ]; then
  {
    sed -n '/^#/p' "$TABLE" 2>/dev/null
    grep -v '^  ' <<<"$got"
  } >"$TABLE.new" && mv "$TABLE.new" "$TABLE"
  echo "wrote $TABLE"
  exit 0
fi

[ -n "${MATRIX_VERBOSE:-}" ] && printf '%s\n' "$got"
fail=0
declare -A want
while IFS= read -r line; do
  case $line in '#'* | '') continue ;; esac
  want[${line%% *}]=$line
done <"$TABLE"
for dev in "${run[@]}"; do
  line=$(head -1 "$dev/line")
  if [ -z "${want[$dev]+set}" ]; then
    fail=1
    echo "device $dev has no line in tests/ps/matrix/devices.txt; if its output is right, add this"
    echo "line (or write the table anew as the head of tests/ps/matrix/matrix.sh says):"
    echo "$line"
  elif [ "${want[$dev]}" != "$line" ]; then
    fail=1
    echo "device $dev wrote something else than devices.txt says"
    echo "  expected: ${want[$dev]}"
    echo "  got:      $line"
    awk 'NR <= 8 { print "  qm: " $0 }' "$dev/messages"
  fi
  unset "want[$dev]"
done
if [ -z "${MATRIX_ONLY:-}" ]; then
  for dev in $(printf '%s\n' "${!want[@]}" | LC_ALL=C sort); do
    excluded "$dev" && reason="is excluded as writing no file" || reason="is not in qm's device list"
    fail=1
    echo "devices.txt has a line for $dev, which $reason: remove the line"
  done
fi
[ "$fail" = 0 ] && echo "every file-writing device wrote what devices.txt says"
exit "$fail"
