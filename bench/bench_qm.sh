# Sourced by the bench scripts. bench_qm ROOT: unless QM is set, QM is
# ROOT/build/release/qm, configured and built first when it is missing.
bench_qm() {
  [ -n "${QM:-}" ] && return
  QM="$1/build/release/qm"
  if [ ! -x "$QM" ]; then
    cmake -S "$1" -B "$1/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DQM_TESTS=OFF >/dev/null
    ninja -C "$1/build/release" qm >/dev/null
  fi
}

# The median of the numbers on stdin, one a line (of an even count, the lower middle one).
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# now: the time in seconds; elapsed CMD...: the seconds CMD takes, its
# output dropped.
now() { date +%s.%N; }
elapsed() { local t0; t0=$(now); "$@" >/dev/null 2>&1; echo "$(now) - $t0" | bc -l; }
