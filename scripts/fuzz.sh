#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang in build/fuzz, makes
# their seed corpora from fixture recordings, and runs every target from its
# seeds for a fixed number of runs with a fixed seed (about 10 s each here), so
# that a run gives the same result every time. Any fault a target finds fails
# the run; the input that shows it is left in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh [RUNS_SCALE]   (1 by default; 10 runs ten times as many)
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}

./scripts/fuzz-build.sh
# Inputs that once showed a fault run first, every time.
regressions() { [ -d tests/fuzz/regressions/"$1" ] && echo tests/fuzz/regressions/"$1"; true; }

# Runs per target: the slow targets decode pictures or write temporary files.
declare -A runs=(
  [fuzz_parse_pass]=1500 [fuzz_h263_probe]=6000 [fuzz_video_message]=20000
)
passed=0
failed=0
for target in $(cat build/fuzz/targets); do
  work=build/fuzz/work/$target
  findings=build/fuzz/findings/$target
  rm -rf "$work"; mkdir -p "$work" "$findings"
  n=$(( ${runs[$target]:-100000} * scale ))
  if build/fuzz/fuzz/"$target" -seed=1 -runs="$n" -timeout=60 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/" -print_final_stats=1 "$work" build/fuzz/seeds/"$target" $(regressions "$target") \
       >build/fuzz/"$target".log 2>&1; then
    echo "fuzz $target: $n runs, no fault"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FAULT (see build/fuzz/$target.log and $findings)"
    tail -n 30 build/fuzz/"$target".log
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
