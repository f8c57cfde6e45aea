# The last context that could run ends, in each way the operators allow,
# while every other context waits for ever: the run ends with the fatal
# "No context to run!", and the instance ends cleanly on a context that
# still exists (no freed context is used, nothing leaks).
# Each case: a name, then the job. /l and /c are a lock and a condition.
cases=(
  "detached-ends|mark { } fork detach l { l c wait } monitor"
  "detached-errors|mark { /x nosuchname } fork detach l { l c wait } monitor"
  "self-detached-stops|mark { currentcontext detach stop } fork pop l { l c wait } monitor"
  "detached-in-save|mark { save pop save pop } fork detach l { l c wait } monitor"
  "unjoined-ends|mark { 1 2 } fork pop l { l c wait } monitor"
  "joined-waits|mark { l { l c wait } monitor } fork join"
  "joined-forks-detached|mark { mark { } fork detach l { l c wait } monitor } fork join"
  "waits-for-lock|/m lock def mark { l { m { m c wait } monitor } monitor } fork pop yield l { } monitor"
  "initial-waits-alone|l { l c wait } monitor"
  "local-fork-waits|true setglobal /gl lock def /gc condition def mark { gl { gl gc wait } monitor } null null localfork pop false setglobal l { l c wait } monitor"
  "local-fork-ends|true setglobal mark { 1 2 3 } null null localfork pop false setglobal l { l c wait } monitor"
)
for c in "${cases[@]}"; do
  name=${c%%|*} job=${c#*|}
  # Enough garbage first that the ending asks for a collection too.
  printf '/junk [ 0 1 20000 { 100 string } for ] def /junk null def\n' >job.ps
  printf '/l lock def /c condition def\n%s\n' "$job" >>job.ps
  out=$("$QM" -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOOUTERSAVE job.ps 2>&1 </dev/null); rc=$?
  echo "$name: exit $rc"
  printf '%s\n' "$out" | grep -v '^ \|^$\|^Error:\|^Operand stack\|^Execution stack\|^Backtrace\|^Dictionary stack\|^Current allocation'
done
