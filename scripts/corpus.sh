#!/usr/bin/env bash
# Runs `talvorin text` on every file under the fixtures (all folders; every
# file but .md and .txt), and `talvorin convert` on every eighth of them,
# each run on its own under a CPU-time limit and a memory cap, a few at once.
# The limits are on processor time, which a loaded machine does not stretch;
# a generous wall-clock limit beside them still catches a run that hangs
# without working.
# Exit 0 (text, or an MP3 that decodes) and 1 (an error message) are both
# fine; a crash (status above 2 or a signal), a time-out, or a success
# without its MP3 fails the script.
#   TALVORIN_BINARY        the program (default build/bin/talvorin)
#   TALVORIN_FIXTURES_DIR  the fixtures (default ../shared/fixtures)
#   TALVORIN_CORPUS_JOBS   runs at once (default 2)
set -uo pipefail
cd "$(dirname "$0")/.."
bin="${TALVORIN_BINARY:-build/bin/talvorin}"
fixtures="${TALVORIN_FIXTURES_DIR:-../shared/fixtures}"
memory_kb="${TALVORIN_CORPUS_MEMORY_KB:-2097152}"   # 2 GiB of address space
jobs="${TALVORIN_CORPUS_JOBS:-2}"
if [ ! -x "$bin" ]; then echo "corpus: $bin not built" >&2; exit 1; fi
if [ ! -d "$fixtures" ]; then echo "corpus: no fixtures at $fixtures" >&2; exit 1; fi

# check <text|convert> <file>: runs the program on the file in a private
# work folder and prints one line, "<outcome> <file>", the outcome being ok
# (text, or an MP3 that decodes), error or FAILED, followed after a failure
# by what the program said. One write per file, so that runs side by side do
# not mix their lines.
check() {
  local mode="$1" f="$2" cpu limit work status outcome report="" base mp3
  # A private work folder per run; LibreOffice needs the larger address space.
  # Processor seconds per process (LibreOffice's included: a file of any name
  # may go through it), and the wall-clock limit for a run that hangs.
  work="$(mktemp -d)"
  if [ "$mode" = text ]; then
    cpu=120 limit=1200
    ( ulimit -v "$memory_kb" -t "$cpu"; TEMP="$work" TMPDIR="$work" exec timeout -k 5 "$limit" "$bin" text -- "$f" ) \
      >/dev/null 2>"$work.err"
    status=$?
    if [ "$status" -eq 0 ]; then
      outcome=ok
    elif [ "$status" -eq 1 ] && [ -s "$work.err" ]; then
      outcome=error
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ] || [ "$status" -eq 152 ]; then
      outcome=FAILED report="corpus: TIMED OUT after ${cpu} s of processor time or ${limit} s: $f"
    else
      outcome=FAILED report="corpus: FAILED with status $status: $f"
    fi
  else
    cpu=300 limit=2400
    mkdir -p "$work/out"
    ( ulimit -v "$memory_kb" -t "$cpu"; TEMP="$work" TMPDIR="$work" exec timeout -k 5 "$limit" \
        "$bin" convert --quiet --rate 10 --out "$work/out" -- "$f" ) >/dev/null 2>"$work.err"
    status=$?
    base="$(basename -- "$f")"
    mp3="$work/out/${base%.*}.mp3"
    # A name whose only dot is its first character keeps its whole name.
    [ -n "${base%.*}" ] || mp3="$work/out/$base.mp3"
    if [ "$status" -eq 0 ] && [ -s "$mp3" ] && mpg123 -q -t -- "$mp3" 2>/dev/null; then
      outcome=ok
    elif [ "$status" -eq 1 ] && [ -s "$work.err" ]; then
      outcome=error
    else
      outcome=FAILED report="corpus: convert FAILED with status $status: $f"
    fi
  fi
  if [ -n "$report" ]; then
    report="$report"$'\n'"$(sed 's/^/  /' "$work.err" | head -n 5)"
  fi
  rm -rf "$work" "$work.err"
  printf '%s %s\n%s' "$outcome" "$f" "${report:+$report$'\n'}"
}
export -f check
export bin memory_kb

# tally <outcome>: how many runs had it; a report's lines start otherwise.
tally() {
  grep -c "^$1 " "$results"
}
results="$(mktemp)"
trap 'rm -f "$results"' EXIT

find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'check text "$1"' _ >"$results"
grep -v -E '^(ok|error|FAILED) ' "$results" >&2
total=$(grep -c -E '^(ok|error|FAILED) ' "$results")
failures=$(tally FAILED)
echo "corpus: $total files, $(tally ok) with text, $(tally error) with an error message, $failures crashed or timed out"

# A sample through the whole conversion: every eighth file, from the first.
find "$fixtures" -type f ! -name '*.md' ! -name '*.txt' -print0 | sort -z |
  awk 'BEGIN { RS = ORS = "\0" } NR % 8 == 1' |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'check convert "$1"' _ >"$results"
grep -v -E '^(ok|error|FAILED) ' "$results" >&2
convert_failures=$(tally FAILED)
echo "corpus: convert sample of $(grep -c -E '^(ok|error|FAILED) ' "$results"): $(tally ok) to MP3, $(tally error) with an error message, $convert_failures failed"
[ "$failures" -eq 0 ] && [ "$convert_failures" -eq 0 ]
