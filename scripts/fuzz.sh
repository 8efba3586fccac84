#!/usr/bin/env bash
# Builds the libFuzzer targets for the presentation reader with clang into
# build-fuzz/ and runs them side by side (libFuzzer uses one core) for a
# bounded time, half the total each: whole files (seeded with copies of the
# fixture presentations), slide markup inside a well-formed package
# (seeded with the fixtures' slide parts) and the content.xml of an
# OpenDocument package (seeded with the fixtures' own), each in a temporary corpus folder. Fails on any crash,
# hang, sanitizer report or memory blow-up; the input that caused it is kept
# in the folder named in the output, with the command that reproduces it
# (turn it into a file under tests/regressions/).
#   TALVORIN_FUZZ_SECONDS  fuzzing time of both together (default 120: a
#                          minute each, side by side)
#   TALVORIN_FUZZ_TIMEOUT  seconds one input may take before it counts as a
#                          hang (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${TALVORIN_FUZZ_SECONDS:-120}"
fixtures="${TALVORIN_FIXTURES_DIR:-$root/../shared/fixtures}"
./scripts/configure-sanitized.sh
cmake --build build-fuzz -j"${TALVORIN_JOBS:-2}" --target fuzz_presentation_reader fuzz_slide_xml fuzz_odf_content

work="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-fuzz.XXXXXX")"
artifacts="$work/findings"
mkdir -p "$work/files" "$work/slides" "$work/contents" "$artifacts"
keep=0
cleanup() { if [ "$keep" = 0 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# Seeds: every fixture presentation and the regression inputs; for the slide
# target, the slide parts of the fixture packages.
n=0
m=0
if [ -d "$fixtures" ]; then
  while IFS= read -r -d '' f; do
    n=$((n + 1))
    cp -- "$f" "$work/files/seed-$n"
    case "${f,,}" in
      *.pptx|*.pptm|*.ppsx|*.potx)
        while IFS= read -r part; do
          m=$((m + 1))
          unzip -p -- "$f" "$part" 2>/dev/null | head -c 262144 >"$work/slides/slide-$m" || true
        done < <(unzip -Z1 -- "$f" 2>/dev/null | grep -E '^ppt/slides/slide[0-9]+\.xml$' | head -n 5)
        ;;
      *.odp|*.otp)
        unzip -p -- "$f" content.xml 2>/dev/null | head -c 262144 >"$work/contents/content-$n" || true
        ;;
    esac
  done < <(find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -size -2M -print0)
fi
while IFS= read -r -d '' f; do
  cp -- "$f" "$work/files/"
done < <(find tests/regressions -type f ! -name '*.md' -print0)
half=$(((seconds + 1) / 2))
# The largest inputs take about a second in the sanitizer build on an idle
# machine and several times that on a loaded one; a real hang runs forever,
# so the limit only has to be far above the slowest real input.
unit_timeout="${TALVORIN_FUZZ_TIMEOUT:-60}"
echo "fuzz: $n fixture seeds, $m slide seeds, ${half}s for each target, side by side"

# A small quarantine keeps the sanitizer's own memory well under the RSS limit.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
run_target() {  # target, corpus folder
  "build-fuzz/bin/$1" "$2" \
    -dict=tests/fuzz/presentation.dict \
    -max_total_time="$half" -timeout="$unit_timeout" -report_slow_units="$unit_timeout" \
    -rss_limit_mb=1024 -max_len=1048576 \
    -artifact_prefix="$artifacts/$1-" -print_final_stats=1 \
    >"$work/$1.log" 2>&1
}
run_target fuzz_presentation_reader "$work/files" &
files_pid=$!
run_target fuzz_slide_xml "$work/slides" &
slides_pid=$!
run_target fuzz_odf_content "$work/contents" &
contents_pid=$!
failed=0
for target in fuzz_presentation_reader:$files_pid fuzz_slide_xml:$slides_pid fuzz_odf_content:$contents_pid; do
  status=0
  wait "${target#*:}" || status=$?
  echo "fuzz: ${target%%:*}"
  tail -n 12 "$work/${target%%:*}.log"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: ${target%%:*} FAILED (status $status)" >&2
    failed=1
  fi
done
# A slow unit is no finding: on a loaded machine even the seeds are slow.
rm -f "$artifacts"/*-slow-unit-*
if [ "$failed" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
  keep=1
  echo "fuzz: FAILED; logs and inputs kept in $work" >&2
  for input in "$artifacts"/*; do
    [ -e "$input" ] || continue
    target="$(basename -- "$input")"
    target="${target%%-*}"
    echo "fuzz: input $input" >&2
    echo "fuzz:   reproduce with: $root/build-fuzz/bin/$target '$input'" >&2
    if [ "$target" = fuzz_presentation_reader ]; then
      echo "fuzz:   or: $root/build/bin/talvorin text -- '$input'" >&2
    fi
  done
  exit 1
fi
echo "fuzz: no finding in ${seconds}s"
