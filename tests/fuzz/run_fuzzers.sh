#!/bin/bash
# Runs every fuzz target for SECONDS on a core of its own, from its seed corpus in
# tests/fuzz/corpus/<target>/ (copied, so that the tree's seeds stay as they are): as many
# at once as there are cores (FUZZ_JOBS, default nproc), the next starting as one ends, so
# that each gets its SECONDS of a core however few there are (libFuzzer's
# -max_total_time is wall time). Fails when any target finds a crash, a leak, undefined
# behaviour, an out-of-bounds write (the probe disk aborts) or a hang, and prints each
# target's executions.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build="$1"
seconds="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_boot_sector fuzz_block_scan fuzz_system_files fuzz_identifier fuzz_import fuzz_files)
work="$build/fuzz-runs"
rm -rf "$work"
mkdir -p "$work"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

jobs=${FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
declare -A targetOf statusOf
running=0
# Waits for one running target and keeps its status.
reap() {
  local pid=
  if wait -n -p pid; then statusOf[${targetOf[$pid]}]=ok; else statusOf[${targetOf[$pid]}]=FAILED; fi
  running=$((running - 1))
}
for target in "${targets[@]}"; do
  [ "$running" -lt "$jobs" ] || reap
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target"/* "$work/$target/corpus/" 2>/dev/null || true
  (cd "$work/$target" && exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
       corpus > log 2>&1) &
  targetOf[$!]=$target
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do reap; done

failed=0
for target in "${targets[@]}"; do
  status=${statusOf[$target]}
  [ "$status" = ok ] || failed=1
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$')
  printf '%-20s %-7s %12s executions in %ss\n' "$target" "$status" "${runs:-?}" "$seconds"
  if [ "$status" = FAILED ]; then
    tail -40 "$work/$target/log"
    ls "$work/$target/artifacts"
  fi
done
exit $failed
