#!/usr/bin/env bash
# How soon lumoconverter ends after the player's cancel, in each stage of a
# conversion: runs the cancel tests of the progress channel ROUNDS times and
# prints the time from the cancel command to the converter's exit. Figures
# only, no pass/fail (the tests themselves check the result codes and files).
#   bench/progress_cancel_bench.sh [BUILD_DIR] [ROUNDS]   (defaults build/bench-progress, 3)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-progress}"
rounds="${2:-3}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target progress_converter_test >/dev/null

for round in $(seq 1 "$rounds"); do
  "$build/tests/progress_converter_test" --gtest_filter='Stages/*' 2>&1 |
    awk -v round="$round" '/^cancel at/ { printf "round %s: %s\n", round, $0 }'
done
