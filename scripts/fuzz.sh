#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang in build/fuzz, makes
# their seed corpora from fixture recordings, and runs every target for a short
# time (default 10 s each). Any fault a target finds fails the run; the input
# that shows it is left in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

./scripts/fuzz-build.sh

passed=0
failed=0
for target in $(cat build/fuzz/targets); do
  work=build/fuzz/work/$target
  findings=build/fuzz/findings/$target
  rm -rf "$work"; mkdir -p "$work" "$findings"
  if build/fuzz/fuzz/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/" -print_final_stats=1 "$work" build/fuzz/seeds/"$target" \
       >build/fuzz/"$target".log 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build/fuzz/"$target".log)
    echo "fuzz $target: ${runs:-?} runs, no fault"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAULT (see build/fuzz/$target.log and $findings)"
    tail -n 30 build/fuzz/"$target".log
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
