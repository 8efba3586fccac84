#!/usr/bin/env bash
# Installs what is needed (LibreOffice included, for the legacy-format
# tests), builds, and runs every test.
#
# Two builds, each source compiled once per build:
#   build/       gcc, the program as it is shipped (with the window), without
#                the tests: the Debian package, the fixture corpus and
#                run-samples.sh use it.
#   build-fuzz/  clang with AddressSanitizer, UndefinedBehaviorSanitizer and
#                the fuzzer's coverage: the program with the window, every
#                test (run once, here) and the fuzz targets.
# `./scripts/build.sh && ctest --test-dir build` still builds and runs the
# tests without the sanitizers, as a developer does.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "test.sh: $1 done after $SECONDS s"; }
TALVORIN_WITH_OFFICE=1 ./scripts/install-deps.sh
./scripts/build.sh -DTALVORIN_BUILD_TESTS=OFF
stage build
# Legacy presentations are converted by LibreOffice, whose start costs
# seconds; every test process of this run and the corpus share one
# conversion per fixture file, made beforehand by two LibreOffice runs. They
# run while the package and the sanitizer build are made: the build does not
# need them, and LibreOffice converts one file at a time.
TALVORIN_OFFICE_CACHE="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-office-cache.XXXXXX")"
export TALVORIN_OFFICE_CACHE
office_log="$TALVORIN_OFFICE_CACHE.log"
./scripts/prepare-office-cache.sh >"$office_log" 2>&1 &
office=$!
trap 'wait "$office" 2>/dev/null; rm -rf "$TALVORIN_OFFICE_CACHE" "$office_log"' EXIT
# The Debian package: built with cpack, unpacked into a scratch root, its
# file list, control fields, desktop entry and manual page checked.
./scripts/package.sh
stage "Debian package"
./scripts/configure-sanitized.sh
cmake --build build-fuzz -j"${TALVORIN_JOBS:-2}"
stage "sanitizer build"
wait "$office" || true
cat "$office_log"
stage "legacy conversions (beside the package and the sanitizer build)"
# Every fixture through the shipped program, under a time limit and a
# memory cap.
./scripts/corpus.sh
stage corpus
# Every test, once, under the sanitizers (the window's under Qt's offscreen
# platform); then a bounded fuzzing run of the presentation reader in the
# same build.
./scripts/sanitize.sh
stage "tests under the sanitizers"
./scripts/fuzz.sh
stage fuzzing
