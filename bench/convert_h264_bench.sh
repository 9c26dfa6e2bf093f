#!/usr/bin/env bash
# Converts all-H.264 three-stream recordings (Near, Far, Content and sound) of
# 20 and 60 minutes with lumoconverter, and has ffmpeg remux the same
# elementary streams into a MOV (video copied, G.722 decoded to 16-bit PCM),
# side by side, RUNS times each. Prints per run and as medians: both wall
# times and processor times (user + system), the ratios ours / ffmpeg and the
# converter's peak memory. Figures only, no pass/fail.
#   bench/convert_h264_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 20 and 60 minutes)
# Environment: DURATION_MS (one length instead of both), RUNS (default 3),
# LUMO_BIN (a folder holding lumoconverter to measure instead of BUILD_DIR's).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/stream_recording.sh
source bench/stream_recording.sh

build="${1:-build/bench-convert}"
durations="${2:-${DURATION_MS:-1200000 3600000}}"
runs="${RUNS:-3}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null
fixture_bin="$(cd "$build/bin" && pwd)"
bin="${LUMO_BIN:-$fixture_bin}"
bin="$(cd "$bin" && pwd)"
[ -x "$bin/lumoconverter" ] || { echo "no lumoconverter in $bin" >&2; exit 1; }
echo "converter: $bin/lumoconverter; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for duration in $durations; do
  work="/tmp/lumo-bench-convert-h264/$duration"
  recording="$work/call.lumo"
  options=(--duration "$duration" --streams local,remote,content,audio
           --local h264:352x288:15:256 --remote h264:352x288:15:256 --content h264:640x480:5:256)
  make_stream_recording "$work" "$fixture_bin" "${options[@]}"
  minutes=$((duration / 60000))
  echo "== ${minutes} minutes: $recording ($(($(stat -c %s "$recording") / 1024 / 1024)) MiB)"

  : >"$work/figures"
  for run in $(seq 1 "$runs"); do
    cat "$recording" "$work"/streams/* >/dev/null # same page cache for both

    # The converter: one movie with all three streams and the sound.
    rm -rf "$work/home" "$work/out" && mkdir -p "$work/home" "$work/out"
    HOME="$work/home" /usr/bin/time -f '%e %U %S %M' -o "$work/ours.time" \
      "$bin/lumoconverter" -i "$recording" -o "$work/out/converted.mov" -L 1 11 >"$work/converter.log" 2>&1
    ls "$work"/out/converted_*.mov >/dev/null # the movie is there

    # ffmpeg: the same elementary streams into one MOV.
    /usr/bin/time -f '%e %U %S %M' -o "$work/ffmpeg.time" \
      ffmpeg -nostdin -v error -y \
      -r 15 -f h264 -i "$work/streams/local.h264" \
      -r 15 -f h264 -i "$work/streams/remote.h264" \
      -r 5 -f h264 -i "$work/streams/content.h264" \
      -f g722 -i "$work/streams/audio.g722" \
      -map 0:v -map 1:v -map 2:v -map 3:a -c:v copy -c:a pcm_s16le "$work/out/ffmpeg.mov"

    read -r ow ou os orss <"$work/ours.time"
    read -r fw fu fs frss <"$work/ffmpeg.time"
    oc=$(awk -v u="$ou" -v s="$os" 'BEGIN { printf "%.2f", u + s }')
    fc=$(awk -v u="$fu" -v s="$fs" 'BEGIN { printf "%.2f", u + s }')
    echo "$ow $oc $fw $fc $(ratio "$ow" "$fw") $(ratio "$oc" "$fc") $((orss / 1024)) $((frss / 1024))" >>"$work/figures"
    printf 'run %d: wall ours %s s, ffmpeg %s s, ratio %s; cpu ours %s s, ffmpeg %s s, ratio %s; peak memory ours %d MiB, ffmpeg %d MiB; load %s\n' \
      "$run" "$ow" "$fw" "$(ratio "$ow" "$fw")" "$oc" "$fc" "$(ratio "$oc" "$fc")" $((orss / 1024)) $((frss / 1024)) \
      "$(cut -d' ' -f1 /proc/loadavg)"
  done
  col() { awk -v c="$1" '{ print $c }' "$work/figures" | median; }
  echo "${minutes} min median of ${runs}: wall ratio ours/ffmpeg $(col 5) (ours $(col 1) s, ffmpeg $(col 3) s)," \
       "cpu ratio ours/ffmpeg $(col 6) (ours $(col 2) s, ffmpeg $(col 4) s), peak memory ours $(col 7) MiB (ffmpeg $(col 8) MiB)"
done
