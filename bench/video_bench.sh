#!/usr/bin/env bash
# Decode-and-draw speed of the video thread for each codec on a real SDL screen under Xvfb:
# pictures per second and milliseconds per picture. Figures only, no pass/fail.
#   bench/video_bench.sh [BUILD_DIR]   (default build/bench-video)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/bench-video}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target lumo_video_bench >/dev/null
QT_LOGGING_RULES="lumo.video.debug=false" xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/lumo_video_bench"
