#!/usr/bin/env bash
# Builds the fuzz targets (clang: libFuzzer, ASan, UBSan) into build-fuzz/ and
# runs each for a bounded time over its committed corpus in fuzz/corpus/, once
# with "." and once with "," as the decimal separator. New inputs go to a
# scratch folder; a finding is saved in build-fuzz/findings/ and fails the run.
# Usage: fuzz/run.sh [seconds per target and locale, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
# clang and its libFuzzer runtime serve these runs alone, not the program's build.
scripts/need-packages.sh clang libclang-rt-14-dev
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)"
rm -rf build-fuzz/findings
mkdir -p build-fuzz/findings

passed=0
failed=0
executions=0
for target in fuzz_amount fuzz_whole_number fuzz_number_text; do
    for locale in C.UTF-8 de_DE.UTF-8; do
        scratch="$(mktemp -d)"
        log="build-fuzz/$target.$locale.log"
        if LC_ALL="$locale" "build-fuzz/$target" -max_total_time="$seconds" -max_len=512 -print_final_stats=1 \
               -artifact_prefix="build-fuzz/findings/$target.$locale." "$scratch" "fuzz/corpus/$target" >"$log" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "FINDING in $target ($locale): see $log and build-fuzz/findings/"
            grep -E "property broken|input:|ERROR|runtime error" "$log" | head -5 || true
        fi
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
        executions=$((executions + ${runs:-0}))
        echo "$target ($locale): ${runs:-0} executions in ${seconds} s"
        rm -rf "$scratch"
    done
done
echo "fuzz: $executions executions in all"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
