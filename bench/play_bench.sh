#!/usr/bin/env bash
# Plays 60 s of a three-stream recording (720p Local, CIF Remote, a 1080p
# Content stream at 5 fps, with sound) through the playback engine, pausing
# for a few seconds half-way, and prints from that one run: the player's CPU
# time beside ffmpeg decoding the same elementary streams (-f null) and their
# ratio, the 99th percentile and the worst lateness of a released picture, and
# the player's wake-ups per second and redraws while playing, paused and
# stopped. Figures only, no pass/fail. Aims: at most 2.5x ffmpeg's CPU time,
# p99 lateness at most 20 ms on a quiet machine, fewer than 10 wake-ups per
# second and no redraw while paused or stopped.
#   bench/play_bench.sh [BUILD_DIR] [DURATION_MS]   (defaults build/bench-play, 60000)
# LUMO_BENCH_OFFSCREEN=1 draws on SDL's offscreen driver instead of an X server.
# The player listens on the fixed local ports 4100 and 4200: the run takes the
# lock the tests take for them, so it never meets a test there.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/stream_recording.sh
source bench/stream_recording.sh

build="${1:-build/bench-play}"
duration="${2:-60000}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2 --target lumofixture lumo_play_bench >/dev/null
bin="$(cd "$build/bin" && pwd)"
bench="$(cd "$build/bench" && pwd)"

work=/tmp/lumo-bench-play
recording="$work/call.lumo"
options=(--duration "$duration" --streams local,remote,content,audio
         --local h264:1280x720:30:1500 --remote h264:352x288:30:384 --content h264:1920x1080:5:1000)
make_stream_recording "$work" "$bin" "${options[@]}"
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
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
flock -o /tmp/lumo-test-ports_playback.lock \
  "${runner[@]}" "$bench/lumo_play_bench" "$recording" $((duration / 1000)) 2>"$work/player.log" >"$work/player.txt"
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
echo "player:  CPU $ours s for the whole playback ($(value wall_seconds) s wall, $(value pictures_released) pictures; ended by itself: $(value ended_by_itself))"
echo "ffmpeg:  CPU $ffcpu s decoding the elementary streams"
awk -v o="$ours" -v f="$ffcpu" 'BEGIN { if (f > 0) printf "ratio:   %.2f x ffmpeg decode CPU (aim: at most 2.5)\n", o / f }'
echo "lateness of released pictures: p99 $(value p99_picture_lateness_ms) ms, worst $(value worst_picture_lateness_ms) ms (aim: p99 at most 20); $(value pictures_late_20ms) later than 20 ms"
for phase in playing paused stopped; do
  printf '%-8s %6s wake-ups/s, %s redraws in %s s\n' "$phase:" "$(value ${phase}_wakeups_per_second)" \
    "$(value ${phase}_redraws)" "$(value ${phase}_seconds)"
done
echo "(aim: paused and stopped fewer than 10 wake-ups/s and no redraw)"
echo "CPU by thread, 0.5 s before the end: $(awk -F= '/^thread_cpu_seconds/ { sub(/thread_cpu_seconds/, "", $1); printf "%s %s s  ", $1, $2 }' "$work/player.txt")"
