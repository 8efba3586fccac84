#!/usr/bin/env bash
# Installs what is needed (LibreOffice included, for the legacy-format
# tests), builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "test.sh: $1 done after $SECONDS s"; }
TALVORIN_WITH_OFFICE=1 ./scripts/install-deps.sh
./scripts/build.sh
stage build
# Legacy presentations are converted by LibreOffice, whose start costs
# seconds; every test process of this run shares one conversion per fixture
# file, the first ones made together with one start.
TALVORIN_OFFICE_CACHE="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-office-cache.XXXXXX")"
export TALVORIN_OFFICE_CACHE
trap 'rm -rf "$TALVORIN_OFFICE_CACHE"' EXIT
./scripts/prepare-office-cache.sh
stage "legacy conversions"
ctest --test-dir build --output-on-failure -j"$(nproc)"
stage ctest
# The Debian package: built with cpack, unpacked into a scratch root, its
# file list, control fields, desktop entry and manual page checked.
./scripts/package.sh
stage "Debian package"
# Robustness: every fixture through the program, the sanitizer build of the
# core and its tests, and a bounded fuzzing run of the presentation reader.
./scripts/corpus.sh
stage corpus
./scripts/sanitize.sh
stage "sanitizer build and tests"
./scripts/fuzz.sh
stage fuzzing
