#!/usr/bin/env bash
# Fills the conversion cache named by TALVORIN_OFFICE_CACHE with the legacy
# fixture presentations, read by one `talvorin text` (which converts them
# with one start of LibreOffice). What fails here is converted again by the
# test that reads it, so only the time is at stake: the output is not looked at.
#   TALVORIN_BINARY        the program (default build/bin/talvorin)
#   TALVORIN_FIXTURES_DIR  the fixtures (default ../shared/fixtures)
set -uo pipefail
cd "$(dirname "$0")/.."
bin="${TALVORIN_BINARY:-build/bin/talvorin}"
fixtures="${TALVORIN_FIXTURES_DIR:-../shared/fixtures}"
if [ -z "${TALVORIN_OFFICE_CACHE:-}" ] || [ ! -d "$fixtures" ] || [ ! -x "$bin" ]; then exit 0; fi
start=$SECONDS
files=()
while IFS= read -r -d '' f; do files+=("$f"); done < <(
  find "$fixtures" -type f \( -iname '*.ppt' -o -iname '*.pps' -o -iname '*.pot' -o -iname '*.odp' \
    -o -iname '*.otp' -o -iname '*.fodp' \) -print0 | sort -z)
work="$(mktemp -d)"
TEMP="$work" TMPDIR="$work" timeout -k 5 1800 "$bin" text -- "${files[@]}" >/dev/null 2>&1
rm -rf "$work"
echo "office cache: ${#files[@]} legacy fixtures, $(find "$TALVORIN_OFFICE_CACHE" -type f | wc -l) kept, $((SECONDS - start)) s"
