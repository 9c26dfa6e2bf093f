#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: in a release
# build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer;
# then runs every fuzz target for a short while (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
# The browser tests' DevTools client, into the project's own folder.
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DLUMO_SANITIZE=ON
./scripts/fuzz.sh
