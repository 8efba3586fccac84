#!/usr/bin/env bash
# large_inputs.sh
# Peak memory and time of the program on large inputs:
#  1. `talvorin text` on presentations of 5,000 and of 100,000 slides
#     (goal for 100,000: under 2 s of CPU), and on the regression inputs
#     whose slide lists name one slide 900,000 times (goal: under 1 s);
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
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" >/dev/null 2>"$tmp/err"
  read -r seconds user sys kib <"$tmp/time"
  printf '%-44s %8.2f s %6.2f s CPU %8.1f MiB\n' "$label" "$seconds" \
    "$(echo "$user + $sys" | bc -l)" "$(echo "$kib / 1024" | bc -l)"
}
./bench/make_deck.sh "$tmp/5000.pptx" 5000 1
printf '5,000-slide deck: %d bytes\n' "$(stat -c %s "$tmp/5000.pptx")"
measure "talvorin text, 5,000 slides" "$bin" text "$tmp/5000.pptx"
python3 bench/make_text_deck.py "$tmp/100k.pptx" 100000 60
for run in 1 2 3; do
  measure "talvorin text, 100,000 slides (run $run)" "$bin" text "$tmp/100k.pptx"
done
for f in slide-listed-many-times slide-list-of-many-ids-for-one-slide; do
  measure "talvorin text, $f" "$bin" text "tests/regressions/$f.pptx"
done
mkdir -p "$tmp/out" "$tmp/work"
for lines in 140 580; do
  ./bench/make_deck.sh "$tmp/deck$lines.pptx" "$lines" 1 short
  rm -rf "$tmp/work"/*
  measure "talvorin convert, $lines lines at rate -10" \
    env TEMP="$tmp/work" "$bin" convert --quiet --voice gmw/en --rate -10 --out "$tmp/out" "$tmp/deck$lines.pptx"
  chunks=$(ls "$tmp/work"/talvorin-*/run-*/output*.txt | wc -l)
  seconds=$(mpg123 -q -w "$tmp/decoded.wav" "$tmp/out/deck$lines.mp3" && echo "($(stat -c %s "$tmp/decoded.wav") - 44) / 44100" | bc -l)
  printf '    %d chunks, %.0f s of audio\n' "$chunks" "$seconds"
done
