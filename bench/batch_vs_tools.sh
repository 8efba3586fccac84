#!/usr/bin/env bash
# batch_vs_tools.sh [DECKS] [SLIDES_PER_DECK] [LINES_PER_SLIDE] [ROUNDS] [JOBS]
# Times `talvorin convert --jobs JOBS` on DECKS generated presentations
# (default: four decks of 45 slides x 3 lines, about 35,000 characters in
# all) against the raw tools run one after another on the same texts
# (espeak-ng -w, then lame -h, deck by deck), alternating, best of ROUNDS,
# and prints the ratio (goal: at most 0.50 on 2 cores). The peak memory of
# the whole run (the sum of the resident sets of every process of the
# program at one moment, sampled every 50 ms in one more, untimed run) is
# printed as well, with its share per job. JOBS defaults to the number of processors.
# Needs a build in build/ (./scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
decks="${1:-4}"; slides="${2:-45}"; lines="${3:-3}"; rounds="${4:-3}"; jobs="${5:-$(nproc)}"
bin="$PWD/build/bin/talvorin"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
mkdir -p "$tmp/out" "$tmp/work" "$tmp/text"
inputs=()
for ((d = 1; d <= decks; d++)); do
  ./bench/make_deck.sh "$tmp/deck$d.pptx" "$slides" "$lines"
  inputs+=("$tmp/deck$d.pptx")
  # The cleaned text the program speaks, for the raw tools.
  mkdir -p "$tmp/text/$d"
  TEMP="$tmp/text/$d" "$bin" convert --quiet --jobs 1 --voice gmw/en --rate 0 --out "$tmp/out" \
    "$tmp/deck$d.pptx" 2>/dev/null
  cat "$tmp"/text/$d/talvorin-*/run-*/output*.txt >"$tmp/text/$d.txt"
done

now() { date +%s.%N; }
batch() {
  env TEMP="$tmp/work" "$bin" convert --quiet --jobs "$jobs" --voice gmw/en --rate 0 \
    --out "$tmp/out" "${inputs[@]}" 2>/dev/null
}
# Runs the batch in a session of its own and samples the sum of its
# processes' resident sets; prints the peak in KiB. The sampling (a ps every
# 50 ms) costs CPU time of its own, so this run is not one of the timed ones.
peak_of_batch() {
  setsid bash -c "$(declare -f batch); $(declare -p tmp bin jobs inputs); batch" &
  local pid=$! peak=0 sum
  while kill -0 "$pid" 2>/dev/null; do
    sum=$(ps -o rss= --sid "$pid" 2>/dev/null | awk '{s += $1} END {print s + 0}')
    ((sum > peak)) && peak=$sum
    sleep 0.05
  done
  wait "$pid"
  echo "$peak"
}

best_program=""; best_tools=""
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  batch
  t1=$(now)
  for ((d = 1; d <= decks; d++)); do
    espeak-ng -s 175 -w "$tmp/raw.wav" -f "$tmp/text/$d.txt"
    lame -h --quiet "$tmp/raw.wav" "$tmp/raw.mp3"
  done
  t2=$(now)
  p=$(echo "$t1 - $t0" | bc -l); t=$(echo "$t2 - $t1" | bc -l)
  printf 'round %d: talvorin convert --jobs %d %.2f s, raw tools %.2f s\n' "$r" "$jobs" "$p" "$t"
  if [ -z "$best_program" ] || (($(echo "$p < $best_program" | bc -l))); then best_program=$p; fi
  if [ -z "$best_tools" ] || (($(echo "$t < $best_tools" | bc -l))); then best_tools=$t; fi
done
peak_memory=$(peak_of_batch)
for ((d = 1; d <= decks; d++)); do
  [ -s "$tmp/out/deck$d.mp3" ] || { echo "deck$d.mp3 is missing" >&2; exit 1; }
done
printf '%d decks of %d slides x %d lines, %d characters of text in all; load average before: %s\n' \
  "$decks" "$slides" "$lines" "$(cat "$tmp"/text/*.txt | wc -c)" "$load"
printf 'best of %d: talvorin convert --jobs %d %.2f s, raw tools one after another %.2f s, ratio %.3f (goal <= 0.50 on 2 cores)\n' \
  "$rounds" "$jobs" "$best_program" "$best_tools" "$(echo "$best_program / $best_tools" | bc -l)"
printf 'peak memory of the whole run: %.1f MiB, %.1f MiB per job\n' \
  "$(echo "$peak_memory / 1024" | bc -l)" "$(echo "$peak_memory / 1024 / $jobs" | bc -l)"
