#!/usr/bin/env bash
# One bounded run of the state fuzzer with a fixed seed, on a fresh copy of the seed
# corpus, so that the committed corpus stays as it is and every run starts alike.
# Fails when the fuzzer finds anything, printing each finding's bytes.
#
#   run_fuzzer.sh FUZZER CORPUS DICTIONARY WORK_DIR [FINDINGS]
#
# FINDINGS, when given, holds the inputs it has failed on before; they seed the run too.
#
# DALVANE_FUZZ_SECONDS (default 75) bounds the run's time; DALVANE_FUZZ_RUNS, when set,
# bounds its number of inputs instead, which makes a run repeat input for input.
set -uo pipefail

fuzzer="$1" corpus="$2" dictionary="$3" work="$4" findings="${5:-}"
seconds="${DALVANE_FUZZ_SECONDS:-75}"
runs="${DALVANE_FUZZ_RUNS:--1}"
[[ "$runs" != -1 ]] && seconds=0

rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
cp "$corpus"/* "$work/corpus/"
[[ -n "$findings" ]] && cp "$findings"/* "$work/corpus/"

args=(-seed=1 -max_total_time="$seconds" -runs="$runs" -timeout=2
      -rss_limit_mb=2048 -malloc_limit_mb=512 -dict="$dictionary"
      -artifact_prefix="$work/findings/" -print_final_stats=1 "$work/corpus")

echo "[ fuzz ] $(basename "$fuzzer") ${args[*]}"

# A bound from outside as well, should the fuzzer ever fail to stop by itself.
bound=$(( seconds > 0 ? seconds + 300 : 0 ))

# Without address randomisation: libFuzzer takes the operands of comparisons as mutation
# material, pointers among them, so only then does a seed give the same inputs every run.
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed=(setarch "$(uname -m)" -R)
fi

started=$(date +%s)
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    timeout -s KILL "$bound" "${fixed[@]}" "$fuzzer" "${args[@]}" >"$work/fuzzer.log" 2>&1
status=$?
elapsed=$(( $(date +%s) - started ))

# libFuzzer's count where it printed one, else the fuzzer's own (a timeout ends it early).
inputs=$(sed -n -e 's/^stat::number_of_executed_units: *//p' \
                -e 's/^dalvane_state_fuzzer: \([0-9]*\) inputs.*/\1/p' "$work/fuzzer.log" | head -n 1)
corpusFiles=$(find "$work/corpus" -type f | wc -l)
corpusBytes=$(find "$work/corpus" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')
accepted=$(sed -n 's/^dalvane_state_fuzzer: [0-9]* inputs, \([0-9]*\) accepted.*/\1/p' "$work/fuzzer.log" | tail -n 1)

mapfile -t findings < <(find "$work/findings" -type f | sort)

echo "[ fuzz ] ${inputs:-?} runs in ${elapsed} s${accepted:+ (${accepted} accepted)}, corpus ${corpusFiles} inputs (${corpusBytes} bytes), ${#findings[@]} findings"

if (( status == 0 && ${#findings[@]} == 0 )); then
    exit 0
fi

if (( status == 137 )); then
    echo "[ fuzz ] the fuzzer did not stop by itself and was killed after $bound s"
fi

# The report (sanitizer, timeout, memory or a broken promise) runs from its first line to
# the end of the output; the sanitizer's map of shadow memory is left out.
echo "[ fuzz ] the fuzzer exited with status $status; its report (all of it in $work/fuzzer.log):"
first=$(grep -n -m 1 -E 'ERROR:|==dalvane_state_fuzzer==|runtime error:|^ALARM:' "$work/fuzzer.log" | cut -d: -f1)
sed -n "${first:-1},\$p" "$work/fuzzer.log" \
    | grep -v -E '^(=>|  )0x[0-9a-f]+:|^Shadow byte|^  [A-Z][A-Za-z -]+: +([0-9a-f]{2} ?)+$' \
    | head -n 150

# Printable ASCII as it is, everything else as \xHH (one byte each), backslash and quote
# escaped: a C or Python string literal of the whole block, ready for a test or a seed.
escape() {
    od -An -v -tu1 "$1" | tr -s ' ' '\n' | awk '
        NF { if ($1 == 92) printf "\\\\"; else if ($1 == 34) printf "\\\"";
             else if ($1 >= 32 && $1 < 127) printf "%c", $1; else printf "\\x%02X", $1 }
        END { print "" }'
}

shown=4096
for finding in "${findings[@]}"; do
    size=$(stat -c %s "$finding")
    echo "[ fuzz ] finding $finding ($size bytes):"
    if (( size > shown )); then
        head -c "$shown" "$finding" >"$work/shown"
        echo "\"$(escape "$work/shown")\" (first $shown bytes)"
    else
        echo "\"$(escape "$finding")\""
    fi
done

exit 1
