#!/usr/bin/env bash
# Builds every test and runs them all through ctest, under a private Xvfb display.
# Installs what is missing first. Exits non-zero when any test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"

jobs="$(nproc)"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs"

# A display of our own for everything that opens a window or talks to X.
source "$root/scripts/xvfb.sh"
start_xvfb

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
