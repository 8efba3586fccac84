#!/usr/bin/env bash
# Installs what is needed (LibreOffice included, for the legacy-format
# tests, and the optional speech engines RHVoice and Pico from Debian's
# non-free component), builds, and runs every test.
#
# Three builds, each source compiled once per build:
#   build/       gcc with Debian's hardening flags, the program as it is
#                shipped (with the window), without the tests: the Debian
#                package, the fixture corpus and
#                run-samples.sh use it.
#   build-fuzz/  clang with AddressSanitizer, UndefinedBehaviorSanitizer and
#                the fuzzer's coverage: the program with the window, every
#                test (run once, here) and the fuzz targets.
#   build-tsan/  clang with ThreadSanitizer: the program without the window
#                and only the tests whose runs work on several threads
#                (tsan.sh), run once more there.
# `./scripts/build.sh && ctest --test-dir build` still builds and runs the
# tests without the sanitizers, as a developer does.
set -euo pipefail
cd "$(dirname "$0")/.."
stage() { echo "test.sh: $1 done after $SECONDS s"; }
TALVORIN_WITH_OFFICE=1 TALVORIN_WITH_NONFREE=1 ./scripts/install-deps.sh
# The optional engines' tests skip themselves where an engine is missing;
# say so here as well, where it is seen.
for lib in libRHVoice.so.5 libttspico.so.0; do
  # grep reads the whole list: with -q it would stop at the match, and the
  # SIGPIPE of ldconfig would fail the pipeline under pipefail.
  if ! /sbin/ldconfig -p | grep -F "$lib" >/dev/null; then
    echo "test.sh: the tests of the optional speech engine in $lib will be skipped: it is not installed"
  fi
done
./scripts/build.sh -DTALVORIN_BUILD_TESTS=OFF
stage build
# The Debian package: built with cpack from the hardened build, unpacked
# into a scratch root, its file list, control fields, desktop entry, icons,
# AppStream metadata and manual page checked, and lintian run on it (any
# error or warning fails).
./scripts/package.sh
stage "Debian package"
./scripts/configure-sanitized.sh
cmake --build build-fuzz -j"${TALVORIN_JOBS:-2}"
stage "sanitizer build"
# The shared fixture presentations beside the clone; a clone without them
# runs every stage that does not read them (the tests that read them skip
# themselves, each with its reason).
fixtures="${TALVORIN_FIXTURES_DIR:-../shared/fixtures}"
have_fixtures=1
if [ ! -d "$fixtures" ]; then
  have_fixtures=0
  echo "test.sh: skipping the fixture corpus and the legacy conversions: no shared fixtures at $fixtures"
fi
# Every fixture through the shipped program, under a time limit and a
# memory cap (it keeps no conversions between runs).
if [ "$have_fixtures" = 1 ]; then
  ./scripts/corpus.sh
  stage corpus
fi
# Legacy presentations are converted by LibreOffice, whose start costs
# seconds; every test process of this run shares one conversion per fixture
# file, made beforehand by two LibreOffice runs of the tests' filler (after
# the corpus, whose time limits must not share the processors with them).
TALVORIN_OFFICE_CACHE="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-office-cache.XXXXXX")"
export TALVORIN_OFFICE_CACHE
trap 'rm -rf "$TALVORIN_OFFICE_CACHE"' EXIT
if [ "$have_fixtures" = 1 ]; then
  TALVORIN_FILL_BINARY=build-fuzz/bin/fill_office_cache ./scripts/prepare-office-cache.sh
  stage "legacy conversions"
fi
# Every test, once, under the sanitizers (the window's under Qt's offscreen
# platform); then a bounded fuzzing run of the presentation reader in the
# same build.
./scripts/sanitize.sh
stage "tests under the sanitizers"
# The tests that start, cancel and signal runs on several threads, once more
# under ThreadSanitizer; any report, from a test or from a program it
# starts, fails.
./scripts/tsan.sh
stage "tests under ThreadSanitizer"
./scripts/fuzz.sh
stage fuzzing
