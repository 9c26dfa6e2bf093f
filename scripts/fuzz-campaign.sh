#!/usr/bin/env bash
# A long fuzzing campaign: every target (or the ones named) runs until RUNS
# executions (default 1,000,000) on its lasting corpus build/fuzz/corpus/<target>,
# then its figures are printed: executions, coverage (edges), features, corpus
# size and faults found (inputs in build/fuzz/findings/<target>/).
#   scripts/fuzz-campaign.sh [-r RUNS] [-j JOBS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=1000000
jobs=1
while getopts "r:j:" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

./scripts/fuzz-build.sh
# Inputs that once showed a fault run first, every time.
regressions() { [ -d tests/fuzz/regressions/"$1" ] && echo tests/fuzz/regressions/"$1"; true; }
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <build/fuzz/targets

printf '%-24s %12s %8s %8s %8s %7s %s\n' target executions edges features corpus faults seconds
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  findings=build/fuzz/findings/$target
  log=build/fuzz/campaign-$target.log
  mkdir -p "$corpus" "$findings"
  stamp=build/fuzz/campaign-$target.started
  touch "$stamp"
  start=$(date +%s)
  # -fork keeps going after a fault (each one is saved) until the runs are done.
  set +e
  if [ "$jobs" -gt 1 ]; then
    build/fuzz/fuzz/"$target" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -runs="$runs" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
      "$corpus" build/fuzz/seeds/"$target" $(regressions "$target") >"$log" 2>&1
  else
    build/fuzz/fuzz/"$target" -runs="$runs" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$findings/" \
      -print_final_stats=1 "$corpus" build/fuzz/seeds/"$target" $(regressions "$target") >"$log" 2>&1
  fi
  set -e
  seconds=$(($(date +%s) - start))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$executions" ] || executions=$(grep -o '#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  features=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  # Only what this campaign found: inputs of earlier runs may be there too.
  faults=$(find "$findings" -type f -newer "$stamp" \( -name 'crash-*' -o -name 'oom-*' -o -name 'timeout-*' -o -name 'leak-*' \) | wc -l)
  printf '%-24s %12s %8s %8s %8s %7s %s\n' "$target" "${executions:-?}" "${edges:-?}" "${features:-?}" \
    "$(ls "$corpus" | wc -l)" "$faults" "$seconds"
done
