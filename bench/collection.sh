#!/usr/bin/env bash
# A collection of small decks in nested folders, converted as a scale-out
# unit would be (docs/scale-out.md):
#   1. a full batch (--out, --base, --report);
#   2. the same batch into a fresh folder, stopped by SIGINT once half of the
#      inputs are reported, then run again with --update: the rerun should
#      cost the missing half at the full batch's time per deck, plus under
#      1 s;
#   3. --update over the complete result (all skipped): the overhead alone;
#   4. two shards through GNU parallel on this machine (`--jobs 2 ::: 1 2`),
#      once sharing the work folder (each shard in a run folder of its own) and
#      once each with a work folder (TEMP) of its own.
# Prints the figures as a Markdown table, with the load before and after.
#   bench/collection.sh [DECKS]       (default 200; --rate 10, the fastest)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
bin=$PWD/build/bin/talvorin
command -v parallel >/dev/null || { echo "needs GNU parallel" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TEMP="$dir/work"
mkdir -p "$TEMP"

# 10 courses x 4 weeks x 5 decks (for the default 200).
decks="$dir/decks"
bench/make_collection.sh "$decks" "$count"
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
statuses() { grep -o '"status":"[a-z]*"' "$1" | sort | uniq -c | awk '{ printf "%s%s %s", sep, $1, substr($2, 11, length($2) - 11); sep = ", " }'; }
mp3s() { find "$1" -name '*.mp3' -type f | wc -l; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
convert() { "$bin" convert --quiet --rate 10 --base "$decks" "$@" "$decks"; }

load_before=$(load)
# 1. The full batch.
mkdir "$dir/full"
start=$(now)
convert --out "$dir/full" --report "$dir/full.jsonl"
full=$(since "$start")
per_deck=$(awk -v t="$full" -v n="$count" 'BEGIN { printf "%.3f", t / n }')

# 2. Stopped at half, then run again with --update.
mkdir "$dir/resumed"
start=$(now)
# A background command of a script ignores SIGINT unless it runs under job
# control (its own process group), as one started from a terminal does.
set -m
"$bin" convert --quiet --rate 10 --base "$decks" --out "$dir/resumed" \
  --report "$dir/stopped.jsonl" "$decks" &
pid=$!
set +m
until [ -f "$dir/stopped.jsonl" ] && [ "$(wc -l < "$dir/stopped.jsonl")" -ge $((count / 2)) ]; do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
stopped=$(since "$start")
reported=$(wc -l < "$dir/stopped.jsonl")
made=$(mp3s "$dir/resumed")
start=$(now)
convert --update --out "$dir/resumed" --report "$dir/rerun.jsonl"
rerun=$(since "$start")
converted=$(grep -c '"status":"converted"' "$dir/rerun.jsonl" || true)
expected=$(awk -v c="$converted" -v p="$per_deck" 'BEGIN { printf "%.2f", c * p }')
overhead=$(awk -v r="$rerun" -v e="$expected" 'BEGIN { printf "%.2f", r - e }')
[ "$(mp3s "$dir/resumed")" -eq "$count" ] || echo "the rerun did not complete the collection" >&2

# 3. Nothing left to do.
start=$(now)
convert --update --out "$dir/resumed" --report "$dir/noop.jsonl"
noop=$(since "$start")

# 4. Two shards through GNU parallel, here.
shards() {  # shards OUT [TEMP prefix]: wall time of both shards
  mkdir "$1"
  local start
  start=$(now)
  if [ -n "${2:-}" ]; then
    mkdir -p "$2-1" "$2-2"
    parallel --jobs 2 env TEMP="$2-{}" "$bin" convert --update --quiet --rate 10 \
      --out "$1" --base "$decks" --shard {}/2 --report "$1-shard-{}.jsonl" "$decks" ::: 1 2
  else
    parallel --jobs 2 "$bin" convert --update --quiet --rate 10 \
      --out "$1" --base "$decks" --shard {}/2 --report "$1-shard-{}.jsonl" "$decks" ::: 1 2
  fi
  since "$start"
  [ "$(mp3s "$1")" -eq "$count" ] || echo "the shards did not make every result" >&2
  [ "$(cat "$1"-shard-*.jsonl | wc -l)" -eq "$count" ] || echo "the shards' reports do not cover every input" >&2
}
shared=$(shards "$dir/shards-shared")
own=$(shards "$dir/shards-own" "$dir/work-shard")
load_after=$(load)

echo "| run | wall | results | report |"
echo "|---|---|---|---|"
echo "| full batch, $count decks | $full s ($per_deck s a deck) | $(mp3s "$dir/full") | $(statuses "$dir/full.jsonl") |"
echo "| the same, SIGINT at half (exit $status) | $stopped s | $made | $reported lines: $(statuses "$dir/stopped.jsonl") |"
echo "| --update rerun of it | $rerun s ($converted x $per_deck = $expected s expected; $overhead s over) | $(mp3s "$dir/resumed") | $(statuses "$dir/rerun.jsonl") |"
echo "| --update, all up to date | $noop s | $(mp3s "$dir/resumed") | $(statuses "$dir/noop.jsonl") |"
echo "| parallel --jobs 2, shards 1/2 2/2, one work folder | $shared s | $(mp3s "$dir/shards-shared") | $(cat "$dir"/shards-shared-shard-*.jsonl > "$dir/s.jsonl"; statuses "$dir/s.jsonl") |"
echo "| parallel --jobs 2, shards 1/2 2/2, a TEMP each | $own s | $(mp3s "$dir/shards-own") | $(cat "$dir"/shards-own-shard-*.jsonl > "$dir/o.jsonl"; statuses "$dir/o.jsonl") |"
echo
echo "load average before: $load_before; after: $load_after; $(nproc) processors"
