#!/usr/bin/env bash
# Prints the CPU time of our G.722 decoder beside FFmpeg's on the same octets (an hour of
# them, or the minutes given) and our speed as a multiple of FFmpeg's against the aim.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target lumo_g722_bench >/dev/null
./build/release/bench/lumo_g722_bench "${1:-60}"
