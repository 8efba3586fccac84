#!/usr/bin/env bash
# convert_vs_tools.sh [SLIDES] [LINES_PER_SLIDE] [ROUNDS]
# Times `talvorin convert` on a generated text presentation against the raw
# tools on the same text (espeak-ng -w, then lame -h), in the same run, and
# prints both times and their ratio (goal: at most 0.62 on 2 cores, where the
# program encodes the audio in two pieces at once). The raw tools get
# the cleaned chunk text the program itself speaks, so both speak the same
# words with the same pauses.
# Needs a build in build/ (./scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
slides="${1:-60}"; lines="${2:-3}"; rounds="${3:-3}"
bin="$PWD/build/bin/talvorin"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
./bench/make_deck.sh "$tmp/deck.pptx" "$slides" "$lines"
mkdir -p "$tmp/out" "$tmp/work"
TEMP="$tmp/work" "$bin" convert --quiet --voice gmw/en --rate 0 --out "$tmp/out" "$tmp/deck.pptx" 2>/dev/null
cat "$tmp"/work/talvorin-*/run-*/output*.txt >"$tmp/text.txt"

now() { date +%s.%N; }
best_program=""; best_tools=""
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  TEMP="$tmp/work" "$bin" convert --quiet --voice gmw/en --rate 0 --out "$tmp/out" "$tmp/deck.pptx" 2>/dev/null
  t1=$(now)
  espeak-ng -s 175 -w "$tmp/raw.wav" -f "$tmp/text.txt"
  lame -h --quiet "$tmp/raw.wav" "$tmp/raw.mp3"
  t2=$(now)
  p=$(echo "$t1 - $t0" | bc -l); t=$(echo "$t2 - $t1" | bc -l)
  printf 'round %d: talvorin convert %.2f s, espeak-ng + lame %.2f s\n' "$r" "$p" "$t"
  if [ -z "$best_program" ] || (($(echo "$p < $best_program" | bc -l))); then best_program=$p; fi
  if [ -z "$best_tools" ] || (($(echo "$t < $best_tools" | bc -l))); then best_tools=$t; fi
done
seconds_of() { echo "($(stat -c %s "$1") - 44) / 44100" | bc -l; }
mpg123 -q -w "$tmp/decoded.wav" "$tmp/out/deck.mp3"
printf 'deck: %d slides x %d lines, %d characters of text; audio: program %.0f s, raw tools %.0f s\n' \
  "$slides" "$lines" "$(wc -c <"$tmp/text.txt")" "$(seconds_of "$tmp/decoded.wav")" "$(seconds_of "$tmp/raw.wav")"
printf 'best of %d: talvorin convert %.2f s, espeak-ng + lame %.2f s, ratio %.3f (goal <= 0.62 on 2 cores; load average before: %s)\n' \
  "$rounds" "$best_program" "$best_tools" "$(echo "$best_program / $best_tools" | bc -l)" "$load"
