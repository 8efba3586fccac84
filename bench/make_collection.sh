#!/usr/bin/env bash
# make_collection.sh DIR COUNT: COUNT copies of a small fixture deck as
# DIR/course-C/week-W/deck-I.pptx, 20 decks a course, 5 a week.
set -euo pipefail
fixture=$(cd "$(dirname "$0")/../../shared/fixtures/decks" && pwd)/b01-two-textboxes.pptx
for ((i = 0; i < $2; i++)); do
  folder="$1/course-$((i / 20))/week-$((i / 5 % 4))"
  mkdir -p "$folder"
  cp "$fixture" "$folder/deck-$i.pptx"
done
