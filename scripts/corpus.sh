#!/usr/bin/env bash
# Runs `talvorin text` on every file under the fixtures (all folders; every
# file but .md and .txt), and `talvorin convert` on every eighth of them, one
# at a time, under a time limit and a memory cap. Exit 0 (text, or an MP3
# that decodes) and 1 (an error message) are both fine; a crash (status
# above 2 or a signal), a time-out, or a success without its MP3 fails the
# script.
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

# A sample through the whole conversion.
converted=0 refused=0 convert_failures=0 n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  [ $((n % 8)) -eq 1 ] || continue
  case "${f,,}" in
    *.ppt|*.pps|*.pot|*.odp|*.otp|*.fodp) limit=240 ;;
    *) limit=120 ;;
  esac
  work="$(mktemp -d)"
  mkdir -p "$work/out"
  ( ulimit -v "$memory_kb"; TEMP="$work" TMPDIR="$work" exec timeout -k 5 "$limit" \
      "$bin" convert --quiet --rate 10 --out "$work/out" -- "$f" ) >/dev/null 2>"$errlog"
  status=$?
  base="$(basename -- "$f")"
  mp3="$work/out/${base%.*}.mp3"
  # A name whose only dot is its first character keeps its whole name.
  [ -n "${base%.*}" ] || mp3="$work/out/$base.mp3"
  if [ "$status" -eq 0 ] && [ -s "$mp3" ] && mpg123 -q -t -- "$mp3" 2>/dev/null; then
    converted=$((converted + 1))
  elif [ "$status" -eq 1 ] && [ -s "$errlog" ]; then
    refused=$((refused + 1))
  else
    convert_failures=$((convert_failures + 1))
    echo "corpus: convert FAILED with status $status: $f" >&2
    sed 's/^/  /' "$errlog" | head -n 5 >&2
  fi
  rm -rf "$work"
done < <(find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z)

echo "corpus: convert sample of $((converted + refused + convert_failures)): $converted to MP3, $refused with an error message, $convert_failures failed"
[ "$failures" -eq 0 ] && [ "$convert_failures" -eq 0 ]
