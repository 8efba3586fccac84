#!/usr/bin/env bash
# Runs `talvorin text` on every file under the fixtures (all folders; every
# file but .md and .txt), one at a time, under a time limit and a memory cap.
# Exit 0 (text) and 1 (an error message) are both fine; a crash (status above
# 2 or a signal) or a time-out fails the script.
#   TALVORIN_BINARY        the program (default build/bin/talvorin)
#   TALVORIN_FIXTURES_DIR  the fixtures (default ../shared/fixtures)
set -uo pipefail
cd "$(dirname "$0")/.."
bin="${TALVORIN_BINARY:-build/bin/talvorin}"
fixtures="${TALVORIN_FIXTURES_DIR:-../shared/fixtures}"
memory_kb="${TALVORIN_CORPUS_MEMORY_KB:-2097152}"   # 2 GiB of address space
if [ ! -x "$bin" ]; then echo "corpus: $bin not built" >&2; exit 1; fi
if [ ! -d "$fixtures" ]; then echo "corpus: no fixtures at $fixtures" >&2; exit 1; fi

errlog="$(mktemp)"
trap 'rm -f "$errlog"' EXIT
total=0 texts=0 errors=0 failures=0
while IFS= read -r -d '' f; do
  total=$((total + 1))
  case "${f,,}" in
    *.ppt|*.pps|*.pot|*.odp|*.otp|*.fodp) limit=120 ;;  # may go through LibreOffice
    *) limit=20 ;;
  esac
  # A private work folder per run; LibreOffice needs the larger address space.
  work="$(mktemp -d)"
  ( ulimit -v "$memory_kb"; TEMP="$work" TMPDIR="$work" exec timeout -k 5 "$limit" "$bin" text -- "$f" ) \
    >/dev/null 2>"$errlog"
  status=$?
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    texts=$((texts + 1))
  elif [ "$status" -eq 1 ] && [ -s "$errlog" ]; then
    errors=$((errors + 1))
  else
    failures=$((failures + 1))
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "corpus: TIMED OUT after ${limit}s: $f" >&2
    else
      echo "corpus: FAILED with status $status: $f" >&2
    fi
    sed 's/^/  /' "$errlog" | head -n 5 >&2
  fi
done < <(find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z)

echo "corpus: $total files, $texts with text, $errors with an error message, $failures crashed or timed out"
[ "$failures" -eq 0 ]
