#!/usr/bin/env bash
# Builds the fuzz targets in build/fuzz (clang, -fsanitize=fuzzer,address,undefined)
# and their seed corpora (build/fuzz/seeds/<target>/) from fixture recordings.
# Writes the target names to build/fuzz/targets.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DLUMO_FUZZ=ON -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz --target lumo_fuzzers -j"$jobs" >/dev/null
ls build/fuzz/fuzz | grep '^fuzz_' >build/fuzz/targets

# Seeds from a few small recordings of every codec and feature the fixture tool makes.
if [ ! -f build/fuzz/seeds/.done ]; then
  [ -x build/release/bin/lumofixture ] || {
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/release --target lumofixture -j"$jobs" >/dev/null
  }
  rec=build/fuzz/recordings; rm -rf "$rec" build/fuzz/seeds; mkdir -p "$rec"
  fixture=build/release/bin/lumofixture
  $fixture -o $rec/h264.lumo --streams local,remote,audio --duration 1000 \
    --local h264:176x144:5:32 --remote h264:128x96:5:16 --info
  $fixture -o $rec/h263.lumo --streams local,remote,content,audio --duration 1000 \
    --local h263:176x144:5:32 --remote h263p:176x144:5:32 --content h264:160x120:2:16 --index-area 64
  $fixture -o $rec/changes.lumo --streams local,audio --duration 1500 --local h264:128x96:4:16 \
    --codec-change local:600:h263 --gap audio:200:400 --header-every 500 --zero-first
  $fixture -o $rec/odd.lumo --streams local,content --duration 800 --local h263:176x144:5:16 \
    --content h263p:176x144:3:16 --start-stamp 4294966000 --extra-descriptors 2 --index-offset large
  python3 tests/fuzz/make_seeds.py build/fuzz/seeds $rec/*.lumo >/dev/null
  touch build/fuzz/seeds/.done
fi
