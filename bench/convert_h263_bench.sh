#!/usr/bin/env bash
# Converts a recording with two CIF video streams, one H.263 and one H.263+,
# and sound with lumoconverter (both streams re-encoded to H.264), and has
# ffmpeg transcode the same elementary streams with libx264 at the same
# settings into one MOV (sound decoded to 16-bit PCM). Prints both times
# (wall and processor) and their ratios; with QUALITY=1 also each video
# track's size and its PSNR against FFmpeg's decoding of the source, for both
# movies, to show the quality is equal. Figures only, no pass/fail.
#   [QUALITY=1] bench/convert_h263_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 600000)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/stream_recording.sh
source bench/stream_recording.sh

build="${1:-build/bench-convert}"
duration="${2:-600000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null
bin="$(cd "$build/bin" && pwd)"

work=/tmp/lumo-bench-convert-h263
recording="$work/call.lumo"
options=(--duration "$duration" --streams local,remote,audio
         --local h263:352x288:30:384 --remote h263p:352x288:30:384)
make_stream_recording "$work" "$bin" "${options[@]}" --accounting "$work/accounting"
echo "recording: $recording ($(($(stat -c %s "$recording") / 1024 / 1024)) MiB, $((duration / 1000)) s)"

# The bit rate the converter gives each stream: its mean kilobytes per second
# at 30 pictures per second, times 8000.
value() { awk -F= -v k="$1" '$1 == k { print $2 }' "$work/accounting"; }
bitrate() {
  local bytes pictures
  bytes=$(value "$1_payload_bytes")
  pictures=$(value "$1_elements")
  awk -v s="$bytes" -v f="$pictures" 'BEGIN { printf "%d", int(s / f * 30 / 1024) * 8000 }'
}
local_rate=$(bitrate local)
remote_rate=$(bitrate remote)
echo "pictures: local $(value local_elements) (H.263, ${local_rate} bit/s), remote $(value remote_elements) (H.263+, ${remote_rate} bit/s)"

# Wall time, and processor time (user + system) which a busy machine disturbs less.
TIMEFORMAT='%R %U %S'
timed() { # output file, command...
  local out="$1"
  shift
  { time "$@" 2>>"$work/stderr.log"; } 2>"$out"
}
wall() { awk '{ printf "%.3f", $1 }' "$1"; }
cpu() { awk '{ printf "%.3f", $2 + $3 }' "$1"; }
cat "$recording" "$work"/streams/* >/dev/null # same page cache for both

# The converter: one movie with both streams and the sound (layout 3: Near and Far).
rm -rf "$work/home" "$work/out" "$work/stderr.log" && mkdir -p "$work/home" "$work/out"
timed "$work/ours.time" env HOME="$work/home" \
  "$bin/lumoconverter" -i "$recording" -o "$work/out/converted.mov" -L 1 3 >"$work/converter.log"

# ffmpeg: the encoder settings of the converter, stream by stream.
x264=(-c:v libx264 -preset veryfast -tune zerolatency -profile:v baseline -refs 1 -bf 0 -g 18000
      -qmin 10 -qmax 46 -qdiff 36 -sc_threshold 0 -rc-lookahead 0 -slice-max-size 1000
      -x264-params sync-lookahead=0:repeat-headers=1 -thread_type slice -threads 2)
rates() { # stream index, bit rate
  echo "-b:v:$1 $2 -minrate:v:$1 $2 -maxrate:v:$1 $2 -bufsize:v:$1 $2"
}
# shellcheck disable=SC2046
timed "$work/theirs.time" ffmpeg -nostdin -v error -y \
  -r 30 -f h263 -i "$work/streams/local.h263" \
  -r 30 -f h263 -i "$work/streams/remote.h263" \
  -f g722 -i "$work/streams/audio.g722" \
  -map 0:v -map 1:v -map 2:a "${x264[@]}" $(rates 0 "$local_rate") $(rates 1 "$remote_rate") \
  -c:a pcm_s16le "$work/out/ffmpeg.mov"

ours=$(wall "$work/ours.time")
theirs=$(wall "$work/theirs.time")
echo "lumoconverter:    ${ours} s, processor $(cpu "$work/ours.time") s  ($(ls "$work"/out/converted_*.mov))"
echo "ffmpeg transcode: ${theirs} s, processor $(cpu "$work/theirs.time") s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio lumoconverter / ffmpeg: %.2f\n", a / b }'
awk -v a="$(cpu "$work/ours.time")" -v b="$(cpu "$work/theirs.time")" \
  'BEGIN { printf "processor time ratio lumoconverter / ffmpeg: %.2f\n", a / b }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

[ "${QUALITY:-0}" = 1 ] || exit 0
# Quality: each video track against FFmpeg's own decoding of its source
# stream, picture by picture (paired by number, not by time). Our tracks may
# begin with a blank picture (a stream that starts after the recording).
ours_movie=$(ls "$work"/out/converted_*.mov)
packets() { # movie, track: "count bytes"
  ffprobe -v error -select_streams "v:$2" -show_entries packet=size -of csv=p=0 "$1" |
    awk '{ n++; s += $1 } END { printf "%d %d", n, s }'
}
psnr() { # movie, track, source stream, leading pictures to skip
  ffmpeg -nostdin -v info -i "$1" -r 30 -f h263 -i "$3" -lavfi \
    "[0:v:$2]trim=start_frame=$4,settb=1/30,setpts=N[a];[1:v]settb=1/30,setpts=N[b];[a][b]psnr=shortest=1" \
    -f null - 2>&1 | sed -n 's/.*Parsed_psnr.* average:\([0-9.inf]*\).*/\1/p'
}
track=0
for stream in local remote; do
  source="$work/streams/$stream.h263"
  pictures=$(value "${stream}_elements")
  for who in ours ffmpeg; do
    movie=$([ "$who" = ours ] && echo "$ours_movie" || echo "$work/out/ffmpeg.mov")
    read -r count bytes <<<"$(packets "$movie" "$track")"
    skip=0
    [ "$who" = ours ] && skip=$((count - pictures)) && [ "$skip" -lt 0 ] && skip=0
    printf "%-6s %-13s %6d pictures, %9d bytes, PSNR %s dB\n" "$stream" "$who:" "$count" "$bytes" \
      "$(psnr "$movie" "$track" "$source" "$skip")"
  done
  track=$((track + 1))
done
