#!/usr/bin/env bash
# INFO scan speed on a recording of more than 1 GB, beside the time to read the
# same file with cat. Prints figures only.
#   bench/info_scan_bench.sh [BUILD_DIR]     (default build/release)
# The recording is made once with lumofixture and kept in /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target lumofixture lumo_info_scan >/dev/null
bin="$build/bin"

# Large content pictures at a high constant bit rate (x264 pads with filler
# data), plus both cameras and sound: about 1.1 GB in some 25 s of encoding.
recording=/tmp/lumo-bench-info-scan.lumo
options=(--duration 110000 --content h264:1920x1080:30:80000 --filler --header-every 10000)
stamp="$recording.options"
if [ ! -f "$recording" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
  echo "making $recording ..."
  "$bin/lumofixture" -o "$recording" "${options[@]}"
  echo "${options[*]}" >"$stamp"
fi

size=$(stat -c %s "$recording")
echo "recording: $recording ($((size / 1024 / 1024)) MiB)"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Warm the page cache first so both figures measure the same thing.
cat "$recording" >/dev/null
for round in 1 2 3; do
  t0=$(now); cat "$recording" >/dev/null; t1=$(now)
  scan=$("$bin/lumo_info_scan" "$recording")
  echo "round $round: cat_s=$(seconds "$t0" "$t1") $scan"
done
