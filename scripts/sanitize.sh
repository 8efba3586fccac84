#!/usr/bin/env bash
# Builds the program (window included), the tests and the fuzz targets with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/ and runs
# every test there; any sanitizer report fails the run. This is where
# scripts/test.sh runs every test (tsan.sh runs those on several threads
# once more under ThreadSanitizer), and the build the fuzzing run uses
# (clang, with the fuzzer's coverage; see configure-sanitized.sh), so the
# code is compiled with the sanitizers once. Arguments go to ctest.
#   TALVORIN_JOBS        parallel compile jobs (default 2)
#   TALVORIN_TEST_JOBS   tests run at once (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
jobs="${TALVORIN_JOBS:-2}"
./scripts/configure-sanitized.sh
cmake --build build-fuzz -j"$jobs"
echo "sanitize: build done after $SECONDS s"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
ctest --test-dir build-fuzz --output-on-failure -j"${TALVORIN_TEST_JOBS:-2}" "$@"
