#!/usr/bin/env bash
# large_inputs.sh
# Peak memory and time of the program on large inputs:
#  1. `talvorin text` on a presentation of 5,000 slides, and on the
#     regression inputs whose slide lists name one slide 900,000 times;
#  2. `talvorin convert` on texts cut into 3 and into 12 chunks (slowest
#     rate: 49 lines a chunk), to show that memory follows the chunk, not
#     the length of the presentation's audio.
# Needs a build in build/ and GNU time (/usr/bin/time, package time).
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin/talvorin"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
measure() {  # label, command...
  local label="$1"; shift
  /usr/bin/time -f '%e %M' -o "$tmp/time" "$@" >/dev/null
  read -r seconds kib <"$tmp/time"
  printf '%-44s %8.2f s %8.1f MiB\n' "$label" "$seconds" "$(echo "$kib / 1024" | bc -l)"
}
./bench/make_deck.sh "$tmp/5000.pptx" 5000 1
printf '5,000-slide deck: %d bytes\n' "$(stat -c %s "$tmp/5000.pptx")"
measure "talvorin text, 5,000 slides" "$bin" text "$tmp/5000.pptx"
for f in slide-listed-many-times slide-list-of-many-ids-for-one-slide; do
  measure "talvorin text, $f" "$bin" text "tests/regressions/$f.pptx"
done
mkdir -p "$tmp/out" "$tmp/work"
for lines in 140 580; do
  ./bench/make_deck.sh "$tmp/deck$lines.pptx" "$lines" 1 short
  rm -rf "$tmp/work"/*
  measure "talvorin convert, $lines lines at rate -10" \
    env TEMP="$tmp/work" "$bin" convert --quiet --voice gmw/en --rate -10 --out "$tmp/out" "$tmp/deck$lines.pptx"
  chunks=$(ls "$tmp/work"/talvorin-*/output*.txt | wc -l)
  seconds=$(mpg123 -q -w "$tmp/decoded.wav" "$tmp/out/deck$lines.mp3" && echo "($(stat -c %s "$tmp/decoded.wav") - 44) / 44100" | bc -l)
  printf '    %d chunks, %.0f s of audio\n' "$chunks" "$seconds"
done
