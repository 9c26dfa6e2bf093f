#!/usr/bin/env bash
# Eight recordings of mixed kinds converted through the batch list of
# "config.ini": one after another (-j 1), then side by side (the default: one
# item per processor core). Prints the wall and processor (user + system)
# times of each way and their ratios, from this one run, and checks that
# every item converted. Figures only, no pass/fail.
#   bench/batch_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 60000)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-convert}"
duration="${2:-60000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null

work=/tmp/lumo-bench-batch
mkdir -p "$work"
# The program with its data files, and the batch list beside it.
rm -rf "${work:?}/bin"
cp -r "$build/bin" "$work/bin"
bin="$work/bin"

# shellcheck source=bench/mixed_recordings.sh
source bench/mixed_recordings.sh
make_mixed_recordings "$work" "$bin" "$duration" 8
echo "recordings: 8 x $((duration / 1000)) s ($(du -ch "$work"/call?.lumo | tail -n 1 | cut -f1) together), $(nproc) processors"

export HOME="$work/home"
rm -rf "$HOME" "$work/out"
mkdir -p "$HOME" "$work/out/one" "$work/out/side"

# The batch list writing into folder $1.
write_list() {
  {
    echo "[FileList]"
    echo "ItemNum=8"
    for i in 0 1 2 3 4 5 6 7; do
      echo "Input$((i + 1))=$work/call$i.lumo"
      echo "Output$((i + 1))=$1/call$i.mov"
    done
  } >"$bin/config.ini"
}

# Runs the batch with the given options; sets wall and cpu (seconds).
run_batch() {
  local name="$1"
  shift
  local times
  TIMEFORMAT='%R %U %S'
  times=$({ time "$bin/lumoconverter" "$@" >"$work/$name.log" 2>&1; } 2>&1) \
    || { echo "the batch ($name) failed: $(tail -n 3 "$work/$name.log")"; exit 1; }
  read -r wall user sys <<<"$times"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
}

write_list "$work/out/one"
run_batch one -j 1
one_wall=$wall one_cpu=$cpu
write_list "$work/out/side"
run_batch side
side_wall=$wall side_cpu=$cpu

movies_one=$(find "$work/out/one" -name '*.mov' | wc -l)
movies_side=$(find "$work/out/side" -name '*.mov' | wc -l)
echo "one by one (-j 1):         wall $one_wall s, cpu $one_cpu s, $movies_one movies"
echo "side by side (default -j): wall $side_wall s, cpu $side_cpu s, $movies_side movies"
awk -v a="$one_wall" -v b="$side_wall" -v c="$one_cpu" -v d="$side_cpu" \
  'BEGIN { printf "wall ratio (side by side / one by one): %.2f\ncpu ratio (side by side / one by one): %.2f\n", b / a, d / c }'
echo "left in the user folder: $(find "$HOME/Quillonex" -mindepth 1 | wc -l)"
