#!/usr/bin/env bash
# Start-up cost of the speech worker: `talvorin --speak-worker` run N times
# (default 50) on a one-word chunk, per engine; prints the mean wall time of
# one worker in milliseconds.
#   bench/worker_startup.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-50}
bin=build/bin/talvorin
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'hello' > "$dir/chunk.txt"
for voice in espeak-ng:gmw/en flite:flite-kal16 flite:flite-slt; do
  engine=${voice%%:*}
  name=${voice#*:}
  start=$(date +%s%N)
  for ((k = 0; k < n; k++)); do
    "$bin" --speak-worker "$dir/chunk.txt" "$engine" "$name" 100 0 "$dir/out.wav"
  done
  end=$(date +%s%N)
  echo "$engine $name: $(( (end - start) / n / 1000000 )) ms per worker (mean of $n)"
done
