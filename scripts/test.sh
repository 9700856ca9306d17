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
grep -h '^\[ torture \]' "$build/Testing/Temporary/LastTest.log" || true

# The same tests under sanitizers, each in a tree of its own, optimised (-O1) with the
# framework's debug checks on (RelWithDebInfo without NDEBUG) and without the benchmarks:
# the unit and host-level tests under AddressSanitizer + UndefinedBehaviorSanitizer, the
# concurrency tests under ThreadSanitizer. Any report fails the run. Suppressions, for the
# framework only, are in tests/sanitizers/ with a reason for each.
sanitizer_build() {
    local tree="$root/build/$1" kind="$2"
    shift 2
    cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" \
        -DDALVANE_SANITIZER="$kind" -DDALVANE_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "$tree" -j "$jobs" --target "$@"
}

supp="$root/tests/sanitizers"

sanitizer_build asan address dalvane_unit_tests dalvane_host_tests
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1" \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp" \
DALVANE_TORTURE_SECONDS="${DALVANE_TORTURE_SECONDS_ASAN:-30}" \
    ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs" --timeout 900
grep -h '^\[ torture \]' "$root/build/asan/Testing/Temporary/LastTest.log" || true

sanitizer_build tsan thread dalvane_unit_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
    ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" --timeout 900 -R '^Concurrency\.'

# The state fuzzer in a tree of its own, built with clang (libFuzzer, ASan + UBSan in every
# source) at -O1 without the framework's debug checks, and run with a fixed seed for a fixed
# number of inputs (DALVANE_FUZZ_RUNS), or for a time (DALVANE_FUZZ_SECONDS); either at 0
# skips it. Any finding fails the run; its bytes are printed and the file is kept in
# build/fuzz/tests/fuzz/fuzz-run/findings/. ctest's timeout lies past the script's own bound.
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
    -DDALVANE_FUZZ=ON >/dev/null
cmake --build "$fuzz" -j "$jobs"
fuzz_bound="$(bash "$root/tests/fuzz/run_fuzzer.sh" --bound)"
ctest --test-dir "$fuzz" --output-on-failure --timeout $(( fuzz_bound + 60 ))
grep -h '^\[ fuzz \]' "$fuzz/Testing/Temporary/LastTest.log" || true
