#!/usr/bin/env bash
# Converts a 20-minute all-H.264 recording (Near, Far, Content and sound) with
# lumoconverter, and has ffmpeg remux the same elementary streams into a MOV
# (video copied, G.722 decoded to 16-bit PCM). Prints both times, their ratio
# and the converter's peak memory. Figures only, no pass/fail.
#   bench/convert_h264_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 1200000)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-convert}"
duration="${2:-1200000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null
bin="$(cd "$build/bin" && pwd)"

work=/tmp/lumo-bench-convert-h264
recording="$work/call.lumo"
options=(--duration "$duration" --streams local,remote,content,audio
         --local h264:352x288:15:256 --remote h264:352x288:15:256 --content h264:640x480:5:256)
mkdir -p "$work/streams"
stamp="$work/options"
if [ ! -f "$recording" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
  echo "making $recording ..."
  "$bin/lumofixture" -o "$recording" "${options[@]}" --dump-streams "$work/streams" >/dev/null
  echo "${options[*]}" >"$stamp"
fi
echo "recording: $recording ($(($(stat -c %s "$recording") / 1024 / 1024)) MiB, $((duration / 1000)) s)"

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
cat "$recording" "$work"/streams/* >/dev/null # same page cache for both

# The converter: one movie with all three streams and the sound.
rm -rf "$work/home" "$work/out" && mkdir -p "$work/home" "$work/out"
t0=$(now)
HOME="$work/home" /usr/bin/time -v -o "$work/time.txt" \
  "$bin/lumoconverter" -i "$recording" -o "$work/out/converted.mov" -L 1 11 >"$work/converter.log" 2>&1
t1=$(now)
ours=$(seconds "$t0" "$t1")
rss_kb=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt")

# ffmpeg: the same elementary streams into one MOV.
t0=$(now)
ffmpeg -nostdin -v error -y \
  -r 15 -f h264 -i "$work/streams/local.h264" \
  -r 15 -f h264 -i "$work/streams/remote.h264" \
  -r 5 -f h264 -i "$work/streams/content.h264" \
  -f g722 -i "$work/streams/audio.g722" \
  -map 0:v -map 1:v -map 2:v -map 3:a -c:v copy -c:a pcm_s16le "$work/out/ffmpeg.mov"
t1=$(now)
theirs=$(seconds "$t0" "$t1")

echo "lumoconverter: ${ours} s  ($(ls "$work"/out/converted_*.mov))"
echo "ffmpeg remux:  ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio lumoconverter / ffmpeg: %.2f\n", a / b }'
echo "lumoconverter peak RSS: $((rss_kb / 1024)) MiB (${rss_kb} kB)"
