#!/usr/bin/env bash
# Legacy presentations sharing one LibreOffice start: `talvorin convert` of
# one small .ppt, then of three (copies of it under other names, so none is
# taken for another), with no kept conversions; prints the wall times and
# their ratio (goal: three at most 1.8x one). Each is run N times (default
# 3) and the fastest run counts.
#   bench/legacy_batch.sh [N]
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-3}
bin=$PWD/build/bin/talvorin
deck=$(cd ../shared/fixtures/decks && pwd)/b15-mixed.ppt
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/in" "$dir/out" "$dir/temp"
for name in a b c; do cp "$deck" "$dir/in/$name.ppt"; done

best() {  # best wall time in ms of `talvorin convert` on the given files
  local best=
  for ((k = 0; k < n; k++)); do
    rm -f "$dir"/out/*.mp3
    local start end
    start=$(date +%s%N)
    env TEMP="$dir/temp" "$bin" convert --quiet --out "$dir/out" "$@"
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000000 ))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

one=$(best "$dir/in/a.ppt")
three=$(best "$dir/in/a.ppt" "$dir/in/b.ppt" "$dir/in/c.ppt")
echo "one .ppt: $one ms; three .ppt: $three ms; ratio $(awk -v a="$three" -v b="$one" 'BEGIN { printf "%.2f", a / b }')"
