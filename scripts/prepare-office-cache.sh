#!/usr/bin/env bash
# Fills the conversion cache named by TALVORIN_OFFICE_CACHE with the legacy
# fixture presentations. LibreOffice converts one file at a time, so the
# files are dealt out to a few runs of the tests' fill_office_cache at once
# (the shipped program keeps no conversions between runs), each of which
# converts its share with one start of LibreOffice (a profile of its own; the
# cache takes whole files only). What fails here is converted again by the
# test that reads it, so only the time is at stake: the output is not looked at.
#   TALVORIN_FILL_BINARY   the filler (default build/bin/fill_office_cache)
#   TALVORIN_FIXTURES_DIR  the fixtures (default ../shared/fixtures)
#   TALVORIN_OFFICE_JOBS   runs at once (default 2)
set -uo pipefail
cd "$(dirname "$0")/.."
bin="${TALVORIN_FILL_BINARY:-build/bin/fill_office_cache}"
fixtures="${TALVORIN_FIXTURES_DIR:-../shared/fixtures}"
jobs="${TALVORIN_OFFICE_JOBS:-2}"
if [ -z "${TALVORIN_OFFICE_CACHE:-}" ] || [ ! -d "$fixtures" ] || [ ! -x "$bin" ]; then exit 0; fi
start=$SECONDS
files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "$fixtures" -type f \( -iname '*.ppt' -o -iname '*.pps' -o -iname '*.pot' \
    \) -print0 | sort -z)
work="$(mktemp -d)"
# Every jobs-th file to each run, so that each gets some of every folder.
for ((j = 0; j < jobs; j++)); do
  share=()
  for ((i = j; i < ${#files[@]}; i += jobs)); do share+=("${files[i]}"); done
  [ ${#share[@]} -gt 0 ] || continue
  mkdir "$work/$j"
  TEMP="$work/$j" TMPDIR="$work/$j" timeout -k 5 1800 "$bin" "${share[@]}" >/dev/null 2>&1 &
done
wait
rm -rf "$work"
echo "office cache: ${#files[@]} legacy fixtures in $jobs runs, $(find "$TALVORIN_OFFICE_CACHE" -type f | wc -l) kept, $((SECONDS - start)) s"
