#!/usr/bin/env bash
# Builds every test with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs them all; any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug -DLEDGERINE_SANITIZE=ON
# A report stops the process at once (UBSan too: the build sets
# -fno-sanitize-recover), and ctest counts the test as failed.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
cd build-sanitize
ctest --output-on-failure -j "$(nproc)"
