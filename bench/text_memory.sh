#!/usr/bin/env bash
# Peak memory of `talvorin text` on presentations holding 120 MB of text:
# 1,200 slides of 100,000 characters, and one slide of 120,000,000.
# The text is written as it is read, so the peak follows the largest
# slide's XML, not the whole text. Needs GNU time (/usr/bin/time).
#   bench/text_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin/talvorin"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
python3 bench/make_text_deck.py "$tmp/many.pptx" 1200 100000
python3 bench/make_text_deck.py "$tmp/one.pptx" 1 120000000
for deck in many one; do
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$bin" text "$tmp/$deck.pptx" >/dev/null
  read -r seconds kib <"$tmp/time"
  printf '%-6s %8.2f s %8.1f MiB\n' "$deck" "$seconds" "$(echo "$kib / 1024" | bc -l)"
done
