#!/usr/bin/env bash
# One bounded run of the state fuzzer with a fixed seed, on a fresh copy of the seed
# corpus, so that the committed corpus stays as it is and every run starts alike.
# Fails when the fuzzer finds anything, printing each finding's bytes.
#
#   run_fuzzer.sh FUZZER CORPUS DICTIONARY WORK_DIR [FINDINGS]
#   run_fuzzer.sh --bound      prints the most seconds a run with these settings may take
#
# FINDINGS, when given, holds the inputs it has failed on before; they seed the run too.
#
# A run is bounded by its number of inputs, DALVANE_FUZZ_RUNS (default 42000, about 75 s
# on the 8-core development machine), so that every machine runs the same inputs to the
# same verdict. DALVANE_FUZZ_SECONDS bounds it by time instead, for longer runs by hand
# (with DALVANE_FUZZ_RUNS as well, by whichever comes first). Either at 0 skips the run.
set -uo pipefail

defaultRuns=42000

seconds="${DALVANE_FUZZ_SECONDS:-}" runs="${DALVANE_FUZZ_RUNS:-}"

for setting in DALVANE_FUZZ_SECONDS DALVANE_FUZZ_RUNS; do
    if [[ -n "${!setting:-}" && ! "${!setting}" =~ ^[0-9]+$ ]]; then
        echo "[ fuzz ] $setting=${!setting} is not a whole number of seconds or inputs" >&2
        exit 2
    fi
done

[[ -n "$seconds" ]] && seconds=$(( 10#$seconds ))
[[ -n "$runs" ]] && runs=$(( 10#$runs ))
skipped=$(( ${seconds:-1} == 0 || ${runs:-1} == 0 ))

# The bound the fuzzer keeps, and one from outside should it ever fail to stop by itself:
# five minutes past the time bound, or past a hundredth of a second per input (about
# six times what an input takes on the development machine).
if [[ -z "$seconds" ]]; then
    seconds=0 runs="${runs:-$defaultRuns}"
    bound=$(( 300 + runs / 100 ))
else
    runs="${runs:--1}"
    bound=$(( seconds + 300 ))
fi

if [[ "${1:-}" == --bound ]]; then
    echo $(( skipped ? 0 : bound ))
    exit 0
fi

fuzzer="$1" corpus="$2" dictionary="$3" work="$4" findings="${5:-}"

if (( skipped )); then
    echo "[ fuzz ] skipped: DALVANE_FUZZ_SECONDS=${DALVANE_FUZZ_SECONDS:-} DALVANE_FUZZ_RUNS=${DALVANE_FUZZ_RUNS:-} (0 runs nothing)"
    exit 77   # the test's SKIP_RETURN_CODE: ctest reports it as skipped
fi

rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
cp "$corpus"/* "$work/corpus/"
[[ -n "$findings" ]] && cp "$findings"/* "$work/corpus/"
cp "$fuzzer" "$work/dalvane_state_fuzzer"
cp "$dictionary" "$work/state.dict"

# -max_len: inputs grow a little past the reader's limit of 65536 bytes of text (the mutator
# lets only inputs over 4 KiB grow that far). -reload=0: libFuzzer would otherwise read the
# corpus directory again every second and run the seeds it did not keep, at points that
# depend on the time.
args=(-seed=1 -max_total_time="$seconds" -runs="$runs" -reload=0 -timeout=2 -max_len=66569
      -rss_limit_mb=2048 -malloc_limit_mb=512 -dict=state.dict
      -artifact_prefix=findings/ -print_final_stats=1)

# A run bounded by inputs alone must repeat input for input, so it goes without libFuzzer's
# mutations from the operands of recent comparisons: the framework compares readings of its
# clock (its string pool's collection), which differ from run to run.
if (( seconds == 0 )); then
    args+=(-use_cmp=0)
fi

args+=(corpus)

echo "[ fuzz ] $(basename "$fuzzer") ${args[*]} (in $work)"

# Without address randomisation: libFuzzer takes the operands of comparisons as mutation
# material, pointers among them, so only then does a seed give the same inputs every run.
# The environment and the command line, which the stack holds, are the same on every
# machine too (a fixed environment, paths relative to the work folder): a longer variable
# moves every address on the stack, and with them the counts of some branches that the
# fuzzer takes for new coverage.
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed=(setarch "$(uname -m)" -R)
fi

started=$(date +%s)
(cd "$work" && timeout -s KILL "$bound" env -i PATH=/usr/bin:/bin \
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "${fixed[@]}" ./dalvane_state_fuzzer "${args[@]}" >fuzzer.log 2>&1)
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
# A hex escape takes every hex digit after it, so the literal is split before one ("\xF1" "a").
escape() {
    od -An -v -tu1 "$1" | tr -s ' ' '\n' | awk '
        NF { hex = afterHex && (($1 >= 48 && $1 <= 57) || ($1 >= 65 && $1 <= 70) || ($1 >= 97 && $1 <= 102));
             afterHex = 0;
             if ($1 == 92) printf "\\\\"; else if ($1 == 34) printf "\\\"";
             else if ($1 >= 32 && $1 < 127) printf "%s%c", hex ? "\" \"" : "", $1;
             else { printf "\\x%02X", $1; afterHex = 1 } }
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
