#!/usr/bin/env bash
# Configures and builds Talvorin into build/ (the program lands in build/bin),
# with the tests (`ctest --test-dir build`). Arguments go to cmake after the
# defaults, so they override them: scripts/test.sh passes
# -DTALVORIN_BUILD_TESTS=OFF, as it runs the tests in the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORIN_BUILD_TESTS=ON "$@" >/dev/null
cmake --build build -j"$(nproc)"
