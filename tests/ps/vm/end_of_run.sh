# What a run holds outside its VM goes when the run ends, however the job
# left it: contexts that were never joined (the global VM they share is then
# still finalised, and a context's own local VM with it) and sampled screens
# of the installed halftones, at the end or when their state goes. The leak
# check is asked for here whatever the caller set; each case prints its
# output, the leak report's first line if any, and the exit status.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:abort_on_error=0"
mkdir cache; : >cache/qm_cache
export QM_CACHE_DIR=$PWD/cache/
screen='<< /HalftoneType 1 /Frequency 37 /Angle 17 /SpotFunction { pop } /AccurateScreens true >>'
wts="<< /UseWTS true >> setuserparams $screen"
five="<< /HalftoneType 5 /Default $screen /Black $screen >>"
cases=(
  "localfork, ended|true setglobal mark { } null null localfork false setglobal pop (main) ="
  "localfork, still running|true setglobal mark { { yield } loop } null null localfork false setglobal pop yield (main) ="
  "localfork, detached|true setglobal mark { } null null localfork false setglobal detach yield (main) ="
  "fork, ended|mark { (child) = } fork pop yield (main) ="
  "fork, still running|mark { { yield } loop } fork pop yield (main) ="
  "screen at the end|$wts sethalftone 0.5 setgray 0 0 10 10 rectfill showpage (main) ="
  "screen in a gsave|gsave $wts sethalftone 0.5 setgray 0 0 10 10 rectfill grestore showpage (main) ="
  "screens replaced|$wts sethalftone gsave $five sethalftone 0 0 10 10 rectfill showpage (main) ="
)
for c in "${cases[@]}"; do
  echo "-- ${c%%|*}"
  "$QM" -q -dBATCH -dNOPAUSE -dNOOUTERSAVE -sDEVICE=pbmraw -r100 -sOutputFile=/dev/null \
    -c "${c#*|}" >log 2>&1
  echo "exit $?"
  grep -v '^ *#\|^$\|^==\|^SUMMARY\|leak of' log
  grep -m1 'LeakSanitizer' log | sed 's/^==[0-9]*==//'
  rm log
done
