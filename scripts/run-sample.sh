#!/usr/bin/env bash
# The main job on the bundled sample: installs what is missing, builds, and
# converts samples/sample.lumo into QuickTime movies, one per layout.
#   scripts/run-sample.sh            convert with the default layout, then layouts 3 and 14
#   scripts/run-sample.sh --play     also open the sample in the player afterwards
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)" --target lumoconverter lumoplayer

out="$PWD/build/sample-output"
rm -rf "$out"
mkdir -p "$out"
bin="$PWD/build/release/bin"

# Default layout for the sample's streams, then two chosen layouts.
"$bin/lumoconverter" -i "$PWD/samples/sample.lumo" -o "$out/sample.mov"
"$bin/lumoconverter" -i "$PWD/samples/sample.lumo" -o "$out/sample.mov" -L 2 3 14

echo
echo "Movies written to $out:"
ls -l "$out"/*.mov

if [ "${1:-}" = "--play" ]; then
  "$bin/lumoplayer" "$PWD/samples/sample.lumo"
fi
