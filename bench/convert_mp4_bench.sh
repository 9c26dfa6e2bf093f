#!/usr/bin/env bash
# Converts a 10-minute recording with three H.264 streams (Near and Far
# 352x288 at 30 pictures per second, Content 1280x720 at 5) and sound with
# `lumoconverter -f mp4` for the Content-Near-Far layout (11), and has ffmpeg
# do the same composition from the same elementary streams in one run: scale
# each stream into the rectangle our QuickTime movie gives it, pad the content
# to the frame, overlay the cameras, encode with the same libx264 settings
# (veryfast, CRF 23, High profile, 4:2:0, a key picture every 10 s, the
# encoder's own threads) and the sound as AAC at 32 kbit/s, index first.
# Prints wall and processor times, their ratios and the output sizes.
# Figures only, no pass/fail.
#   bench/convert_mp4_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-convert, 600000)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/stream_recording.sh
source bench/stream_recording.sh

build="${1:-build/bench-convert}"
duration="${2:-600000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumoconverter >/dev/null
bin="$(cd "$build/bin" && pwd)"

work=/tmp/lumo-bench-convert-mp4
recording="$work/call.lumo"
streams=(--local h264:352x288:30:384 --remote h264:352x288:30:384 --content h264:1280x720:5:256)
options=(--duration "$duration" "${streams[@]}")
layout=11
make_stream_recording "$work" "$bin" "${options[@]}"
echo "recording: $recording ($(($(stat -c %s "$recording") / 1024 / 1024)) MiB, $((duration / 1000)) s)"

# The rectangles of the layout: the QuickTime movie of a one-second recording
# of the same streams carries them in its track headers (local, remote, content).
rm -rf "$work/probe" && mkdir -p "$work/probe"
"$bin/lumofixture" -o "$work/probe/p.lumo" --duration 1000 "${streams[@]}" >/dev/null
HOME="$work/probe" "$bin/lumoconverter" -i "$work/probe/p.lumo" -L 1 "$layout" >/dev/null 2>&1
read -r lx ly lw lh rx ry rw rh cx cy cw ch < <(python3 - "$work"/probe/p_*.mov <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = []
def walk(at, end):
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        if kind in (b'moov', b'trak'):
            walk(at + 8, at + size)
        elif kind == b'tkhd':
            body = data[at + 8:at + size]
            tx, ty = struct.unpack('>ii', body[64:72])
            w, h = struct.unpack('>II', body[76:84])
            if w:
                out.extend([tx >> 16, ty >> 16, w >> 16, h >> 16])
        at += size
walk(0, len(data))
print(*out)
EOF
)
left=$(printf '%s\n' "$lx" "$rx" "$cx" | sort -n | head -1)
top=$(printf '%s\n' "$ly" "$ry" "$cy" | sort -n | head -1)
right=$(printf '%s\n' $((lx + lw)) $((rx + rw)) $((cx + cw)) | sort -n | tail -1)
bottom=$(printf '%s\n' $((ly + lh)) $((ry + rh)) $((cy + ch)) | sort -n | tail -1)
width=$(((right - left + 1) / 2 * 2))
height=$(((bottom - top + 1) / 2 * 2))
echo "layout $layout: frame ${width}x${height}; near ${lw}x${lh}, far ${rw}x${rh}, content ${cw}x${ch}"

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

rm -rf "$work/home" "$work/out" "$work/stderr.log" && mkdir -p "$work/home" "$work/out"
timed "$work/ours.time" env HOME="$work/home" \
  "$bin/lumoconverter" -i "$recording" -o "$work/out/converted.mov" -L 1 "$layout" -f mp4 >"$work/converter.log"
ours_file=$(ls "$work"/out/converted_*.mp4)
rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "$ours_file")

graph="[2:v]scale=${cw}:${ch},pad=${width}:${height}:$((cx - left)):$((cy - top)):black,fps=${rate}[bg];"
graph+="[0:v]scale=${lw}:${lh}[near];[1:v]scale=${rw}:${rh}[far];"
graph+="[bg][near]overlay=$((lx - left)):$((ly - top))[a];[a][far]overlay=$((rx - left)):$((ry - top))"
timed "$work/theirs.time" ffmpeg -nostdin -v error -y \
  -framerate 30 -i "$work/streams/local.h264" \
  -framerate 30 -i "$work/streams/remote.h264" \
  -framerate 5 -i "$work/streams/content.h264" \
  -f g722 -i "$work/streams/audio.g722" \
  -filter_complex "$graph" -map 3:a \
  -c:v libx264 -preset veryfast -crf 23 -profile:v high -pix_fmt yuv420p -g "$((${rate%/*} * 10))" -threads 0 \
  -c:a aac -b:a 32k -ar 16000 -ac 1 -movflags +faststart "$work/out/ffmpeg.mp4"

ours=$(wall "$work/ours.time")
theirs=$(wall "$work/theirs.time")
size() { echo "$(($(stat -c %s "$1") / 1024)) KiB"; }
frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }
echo "lumoconverter -f mp4: ${ours} s, processor $(cpu "$work/ours.time") s, $(size "$ours_file"), $(frames "$ours_file") pictures at ${rate}"
echo "ffmpeg composition:   ${theirs} s, processor $(cpu "$work/theirs.time") s, $(size "$work/out/ffmpeg.mp4"), $(frames "$work/out/ffmpeg.mp4") pictures"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "wall time ratio lumoconverter / ffmpeg: %.2f\n", a / b }'
awk -v a="$(cpu "$work/ours.time")" -v b="$(cpu "$work/theirs.time")" \
  'BEGIN { printf "processor time ratio lumoconverter / ffmpeg: %.2f\n", a / b }'
