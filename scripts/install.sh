#!/usr/bin/env bash
# Installs what is missing, builds Dalvane in Release and installs Dalvane.vst3
# into ~/.vst3. Safe to run again: it then rebuilds only what changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target Dalvane_VST3 dalvane_bench -j "$(nproc)"

bundle="$build/Dalvane_artefacts/Release/VST3/Dalvane.vst3"
dest="${HOME}/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Dalvane.vst3.tmp"
cp -R "$bundle" "$dest/Dalvane.vst3.tmp"
rm -rf "$dest/Dalvane.vst3"
mv "$dest/Dalvane.vst3.tmp" "$dest/Dalvane.vst3"

echo "Installed $dest/Dalvane.vst3"
