#!/usr/bin/env bash
# Four recordings converted one after another, then the same four side by
# side (four lumoconverter processes of one user at once, sharing the user
# folder). Prints the wall time of each way and their ratio, and checks that
# every conversion succeeded. Figures only, no pass/fail.
#   bench/side_by_side_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 60000)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-convert}"
duration="${2:-60000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null
bin="$(cd "$build/bin" && pwd)"

work=/tmp/lumo-bench-side-by-side
mkdir -p "$work"
# shellcheck source=bench/mixed_recordings.sh
source bench/mixed_recordings.sh
make_mixed_recordings "$work" "$bin" "$duration" 4
echo "recordings: 4 x $((duration / 1000)) s ($(du -ch "$work"/call?.lumo | tail -n 1 | cut -f1) together), $(nproc) processors"

export HOME="$work/home"
rm -rf "$HOME" "$work/out"
mkdir -p "$HOME" "$work/out/alone" "$work/out/together"
now() { date +%s%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

start=$(now)
for i in 0 1 2 3; do
  "$bin/lumoconverter" -i "$work/call$i.lumo" -o "$work/out/alone/call$i.mov" >"$work/alone$i.log" 2>&1 \
    || { echo "conversion $i failed alone: $(tail -n 1 "$work/alone$i.log")"; exit 1; }
done
alone=$(seconds "$start" "$(now)")

start=$(now)
pids=()
for i in 0 1 2 3; do
  "$bin/lumoconverter" -i "$work/call$i.lumo" -o "$work/out/together/call$i.mov" >"$work/together$i.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in 0 1 2 3; do
  wait "${pids[$i]}" || { echo "conversion $i failed side by side: $(tail -n 1 "$work/together$i.log")"; failed=1; }
done
together=$(seconds "$start" "$(now)")
[ "$failed" -eq 0 ] || exit 1

echo "one after another: $alone s"
echo "side by side:      $together s"
awk -v a="$alone" -v t="$together" 'BEGIN { printf "ratio (after another / side by side): %.2f\n", a / t }'
left=$(find "$HOME/Quillonex" -mindepth 1 | wc -l)
echo "left in the user folder: $left"
