#!/usr/bin/env bash
# Configures build-fuzz/: clang with AddressSanitizer, UndefinedBehaviorSanitizer
# and the fuzzer's coverage everywhere; the tests (sanitize.sh) and the
# libFuzzer targets (fuzz.sh) are built from it, without the window.
#   TALVORIN_FUZZ_CXX  the compiler (default clang++-14, else clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${TALVORIN_FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
CXX="$cxx" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORIN_FUZZ=ON \
  -DTALVORIN_BUILD_TESTS=ON -DTALVORIN_BUILD_GUI=OFF >/dev/null
