#!/usr/bin/env bash
# Configures build-fuzz/: clang with AddressSanitizer, UndefinedBehaviorSanitizer
# everywhere and the fuzzer's coverage in the layers' code; the program with
# its window, all the tests (sanitize.sh) and the libFuzzer targets (fuzz.sh)
# are built from it.
#   TALVORIN_FUZZ_CXX  the compiler (default clang++-14, else clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${TALVORIN_FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
# -O1 with line tables only: the sanitizers' reports still name file and
# line, and the build takes far less time than with full debug information.
CXX="$cxx" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" -DTALVORIN_FUZZ=ON \
  -DTALVORIN_BUILD_TESTS=ON -DTALVORIN_BUILD_GUI=ON >/dev/null
