#!/bin/bash
# Runs every fuzz target at once, each for SECONDS on one core, from its seed corpus in
# tests/fuzz/corpus/<target>/ (copied, so that the tree's seeds stay as they are). Fails
# when any target finds a crash, a leak, undefined behaviour, an out-of-bounds write (the
# probe disk aborts) or a hang, and prints each target's executions.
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

declare -A pids
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target"/* "$work/$target/corpus/" 2>/dev/null || true
  (cd "$work/$target" && exec "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
       corpus > log 2>&1) &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$')
  printf '%-20s %-7s %12s executions in %ss\n' "$target" "$status" "${runs:-?}" "$seconds"
  if [ "$status" = FAILED ]; then
    tail -40 "$work/$target/log"
    ls "$work/$target/artifacts"
  fi
done
exit $failed
