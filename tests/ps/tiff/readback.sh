# Read-back helpers sourced by this area's scripts (not a case of its own).
# tags FILE TAG...: the tiffdump lines of the named tags, directory by
# directory.
tags() {
  local f=$1; shift
  local pat
  pat=$(printf '|^%s ' "$@"); pat=${pat:1}
  tiffdump "$f" 2>&1 | grep -E "^Magic|^Directory [0-9]|$pat" | sed -E 's/ offset [0-9]+ \(0x[0-9a-f]+\) next [0-9]+ \(0x[0-9a-f]+\)//'
}
# run DEVICE OUTPUTFILE FILE.ps [switches]: qm on one file.
run() {
  local dev=$1 out=$2 ps=$3; shift 3
  "$QM" -q -dBATCH -dNOPAUSE -sDEVICE="$dev" -sOutputFile="$out" "$@" "$ps" || echo "qm exit $?"
}
PY=/usr/bin/python3
