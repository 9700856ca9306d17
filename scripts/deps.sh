#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test Dalvane:
# Debian packages (JUCE 7 with its -dev dependencies, the toolchain, clang with libFuzzer
# for the fuzz tree, GoogleTest, Google Benchmark, Xvfb) and the pinned font packages from npm.
# Idempotent: a second run finds everything in place and installs nothing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
    juce-modules-source cmake ninja-build g++ pkg-config ccache clang libclang-rt-14-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
    libgtest-dev googletest libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils fonts-dejavu-core
    nodejs npm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        # npm may come with the machine's own Node.js instead of Debian's package
        if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
            continue
        fi
        missing+=("$p")
    fi
done

if (( ${#missing[@]} > 0 )); then
    echo "deps: installing ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Fonts: the exact versions pinned by resources/package-lock.json.
fonts="$root/resources/node_modules/.package-lock.json"
if [[ ! -f "$fonts" || "$root/resources/package-lock.json" -nt "$fonts" ]]; then
    echo "deps: installing the pinned font packages"
    (cd "$root/resources" && npm ci --no-audit --no-fund --loglevel=error)
fi
