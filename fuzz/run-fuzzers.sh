#!/bin/sh
# Runs each fuzz target of the build for the given number of seconds, with
# the saved cases of tests/fuzz_cases/<target> as its seeds and
# fuzz/<target>.dict as its dictionary when there is one. Exits non-zero
# when a target found a crash (the input is left in the findings folder).
set -u
build=$1
seconds=$2
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
for fuzzer in "$build"/fuzz/*_fuzz; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer" _fuzz)
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds="$top/tests/fuzz_cases/$name"
  dict=
  [ -f "$top/fuzz/$name.dict" ] && dict="-dict=$top/fuzz/$name.dict"
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$seeds" \
      >"$build/$name.log" 2>&1; then
    echo "  $name FOUND A CRASH: see $build/$name.log and $findings/"
    status=1
  fi
  tail -n 12 "$build/$name.log" | grep -E 'stat::number_of_executed_units|cov:' | tail -n 2
done
exit $status
