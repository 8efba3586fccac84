#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds, and
# converts the bundled sample presentations to MP3 files, headless.
# The results land in samples-mp3/ (or the folder given as $1).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
out="${1:-samples-mp3}"
mkdir -p -- "$out"
./build/bin/talvorin convert --out "$out" build/bin/Samples
ls -l -- "$out"
