#!/usr/bin/env bash
# Installs what is needed (LibreOffice included, for the legacy-format
# tests), builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
TALVORIN_WITH_OFFICE=1 ./scripts/install-deps.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
# Robustness: every fixture through the program, the sanitizer build of the
# core and its tests, and a bounded fuzzing run of the presentation reader.
./scripts/corpus.sh
./scripts/sanitize.sh
./scripts/fuzz.sh
