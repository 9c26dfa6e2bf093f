#!/usr/bin/env bash
# Plays 60 s of a three-stream recording (720p Local, CIF Remote, a 1080p
# Content stream at 5 fps, with sound) through the playback engine and prints
# the player's CPU time beside ffmpeg decoding the same elementary streams
# (-f null), and the worst lateness of a released picture. Figures only, no
# pass/fail. Aim: within 2x of ffmpeg's CPU time, no picture later than 20 ms.
#   bench/play_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-play, 60000)
# LUMO_BENCH_OFFSCREEN=1 draws on SDL's offscreen driver instead of an X server.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-play}"
duration="${2:-60000}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumofixture lumo_play_bench >/dev/null
bin="$(cd "$build/bin" && pwd)"
bench="$(cd "$build/bench" && pwd)"

work=/tmp/lumo-bench-play
recording="$work/call.lumo"
options=(--duration "$duration" --streams local,remote,content,audio
         --local h264:1280x720:30:1500 --remote h264:352x288:30:384 --content h264:1920x1080:5:1000)
mkdir -p "$work/streams"
stamp="$work/options"
if [ ! -f "$recording" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
  echo "making $recording ..."
  rm -f "$work"/streams/*
  "$bin/lumofixture" -o "$recording" "${options[@]}" --dump-streams "$work/streams" >/dev/null
  echo "${options[*]}" >"$stamp"
fi
echo "recording: $recording ($(($(stat -c %s "$recording") / 1024 / 1024)) MiB, $((duration / 1000)) s)"
cat "$recording" "$work"/streams/* >/dev/null # same page cache for both

# The player draws into a window of its own: under a private X server when
# there is one, else on SDL's offscreen driver; the sound goes to a file.
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
runner=()
if [ "${LUMO_BENCH_OFFSCREEN:-0}" = 1 ]; then
  export SDL_VIDEODRIVER=dummy
elif command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
else
  export SDL_VIDEODRIVER=dummy
fi
"${runner[@]}" "$bench/lumo_play_bench" "$recording" $((duration / 1000 + 5)) 2>"$work/player.log" >"$work/player.txt"
value() { awk -F= -v k="$1" '$1 == k { print $2 }' "$work/player.txt"; }

# ffmpeg decoding the same streams, one process each, CPU time summed.
ffcpu=0
for s in "$work"/streams/*; do
  case "$s" in
    *.g722) input=(-f g722 -i "$s") ;;
    *.h264) input=(-f h264 -i "$s") ;;
    *) continue ;;
  esac
  t=$( { TIMEFORMAT='%U %S'; time ffmpeg -v error -nostdin "${input[@]}" -f null - >/dev/null 2>&1; } 2>&1 )
  ffcpu=$(awk -v a="$ffcpu" -v t="$t" 'BEGIN { split(t, p, " "); printf "%.3f", a + p[1] + p[2] }')
done

ours=$(value cpu_seconds)
echo "player:  played $(value played_ms) ms in $(value wall_seconds) s, CPU $ours s, $(value pictures_released) pictures"
echo "ffmpeg:  CPU $ffcpu s decoding the elementary streams"
awk -v o="$ours" -v f="$ffcpu" 'BEGIN { if (f > 0) printf "ratio:   %.2f x ffmpeg (aim: at most 2)\n", o / f }'
echo "latest picture: $(value worst_picture_lateness_ms) ms after its release time (aim: at most 20); $(value pictures_late_20ms) later than 20 ms"
