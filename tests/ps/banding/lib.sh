# Shell helpers of the banded-page cases (sourced by each NAME.sh).
run() { "$QM" -q -dNOPAUSE -dBATCH "$@" 2>&1; }
# compare LABEL FILE PAGES DEVICES [OPTIONS]: each device's pages of FILE,
# banded at each band height, against the full-page ones; prints how many
# pages each full run made.
compare() {
  local label=$1 file=$2 pages=$3 devs=$4; shift 4
  for dev in $devs; do
    run -sDEVICE=$dev -r72 "$@" -sOutputFile=full.%d "$CASES/$file"
    for bh in 0 1 37 64; do
      run -sDEVICE=$dev -r72 "$@" -dMaxBitmap=10000 -dBandHeight=$bh -sOutputFile=band.%d "$CASES/$file"
      for page in $(seq "$pages"); do
        cmp -s full.$page band.$page || echo "$label$dev BandHeight=$bh page $page differs"
      done
      rm -f band.*
    done
    ls full.* | wc -l
    rm -f full.*
  done
}
