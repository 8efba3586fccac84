#!/usr/bin/env bash
# Builds the libFuzzer target for the presentation reader with clang into
# build-fuzz/ and runs it for a bounded time, seeded with copies of the
# fixture presentations in a temporary corpus folder. Fails on any crash,
# hang, sanitizer report or memory blow-up; the input that caused it is kept
# in the folder named in the output (turn it into a file under
# tests/regressions/).
#   TALVORIN_FUZZ_SECONDS  run time (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${TALVORIN_FUZZ_SECONDS:-120}"
fixtures="${TALVORIN_FIXTURES_DIR:-$root/../shared/fixtures}"
cxx="${TALVORIN_FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++

CXX="$cxx" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORIN_FUZZ=ON \
  -DTALVORIN_BUILD_TESTS=OFF -DTALVORIN_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz -j"${TALVORIN_JOBS:-2}" --target fuzz_presentation_reader

work="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-fuzz.XXXXXX")"
corpus="$work/corpus"
artifacts="$work/findings"
mkdir -p "$corpus" "$artifacts"
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# Seeds: every fixture presentation, plus the regression inputs.
n=0
if [ -d "$fixtures" ]; then
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    cp -- "$f" "$corpus/seed-$n"
  done < <(find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -size -2M -print0)
fi
while IFS= read -r -d '' f; do
  cp -- "$f" "$corpus/"
done < <(find tests/regressions -type f ! -name '*.md' -print0)
echo "fuzz: $n fixture seeds, running for ${seconds}s"

# A small quarantine keeps the sanitizer's own memory well under the RSS limit.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
set +e
build-fuzz/bin/fuzz_presentation_reader "$corpus" \
  -dict=tests/fuzz/presentation.dict \
  -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -max_len=1048576 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 \
  >"$work/fuzz.log" 2>&1
status=$?
set -e
tail -n 25 "$work/fuzz.log"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
  keep=1
  echo "fuzz: FAILED (status $status); log and inputs kept in $work" >&2
  ls -l "$artifacts" >&2
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
