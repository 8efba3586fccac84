#!/usr/bin/env bash
# flite_vs_tools.sh [SLIDES] [LINES_PER_SLIDE] [ROUNDS]
# Times `talvorin convert --voice flite-slt` on a generated presentation
# against the raw tools on the same cleaned text (flite -voice slt -o, sox to
# 22,050 Hz, lame -h), best of ROUNDS, and records the peak memory of both
# (GNU time's maximum resident set size). Goals: ratio at most 1.15, peak
# memory of the program under 100 MB.
# Needs a build in build/ and the Debian packages flite, sox, lame, time.
set -euo pipefail
cd "$(dirname "$0")/.."
slides="${1:-60}"; lines="${2:-3}"; rounds="${3:-3}"
bin="$PWD/build/bin/talvorin"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
./bench/make_deck.sh "$tmp/deck.pptx" "$slides" "$lines"
mkdir -p "$tmp/out" "$tmp/work"
convert() { TEMP="$tmp/work" "$bin" convert --quiet --voice flite-slt --rate 0 --out "$tmp/out" "$tmp/deck.pptx"; }
tools() {
  flite -voice slt -f "$tmp/text.txt" -o "$tmp/raw.wav"
  sox "$tmp/raw.wav" -r 22050 "$tmp/raw22.wav"
  lame -h --quiet "$tmp/raw22.wav" "$tmp/raw.mp3"
}
convert 2>/dev/null
cat "$tmp"/work/talvorin-*/run-*/output*.txt >"$tmp/text.txt"

now() { date +%s.%N; }
best_program=""; best_tools=""
for ((r = 1; r <= rounds; r++)); do
  t0=$(now); convert 2>/dev/null; t1=$(now); tools; t2=$(now)
  p=$(echo "$t1 - $t0" | bc -l); t=$(echo "$t2 - $t1" | bc -l)
  printf 'round %d: talvorin convert %.2f s, flite + sox + lame %.2f s\n' "$r" "$p" "$t"
  if [ -z "$best_program" ] || (($(echo "$p < $best_program" | bc -l))); then best_program=$p; fi
  if [ -z "$best_tools" ] || (($(echo "$t < $best_tools" | bc -l))); then best_tools=$t; fi
done
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
program_kb=$(peak env TEMP="$tmp/work" "$bin" convert --quiet --voice flite-slt --rate 0 --out "$tmp/out" "$tmp/deck.pptx")
flite_kb=$(peak flite -voice slt -f "$tmp/text.txt" -o "$tmp/raw.wav")
seconds_of() { echo "($(stat -c %s "$1") - 44) / 44100" | bc -l; }
mpg123 -q -w "$tmp/decoded.wav" "$tmp/out/deck.mp3"
printf 'deck: %d slides x %d lines, %d characters of text; audio: program %.0f s, raw tools %.0f s\n' \
  "$slides" "$lines" "$(wc -c <"$tmp/text.txt")" "$(seconds_of "$tmp/decoded.wav")" "$(seconds_of "$tmp/raw22.wav")"
printf 'best of %d: talvorin convert %.2f s, flite + sox + lame %.2f s, ratio %.3f (goal <= 1.15)\n' \
  "$rounds" "$best_program" "$best_tools" "$(echo "$best_program / $best_tools" | bc -l)"
printf 'peak memory: talvorin convert %.1f MiB (goal < 100 MB), flite alone %.1f MiB\n' \
  "$(echo "$program_kb / 1024" | bc -l)" "$(echo "$flite_kb / 1024" | bc -l)"
