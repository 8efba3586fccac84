#!/usr/bin/env bash
# The main job on a fresh machine: installs what is needed, builds, and
# runs the program headless over the bundled sample presentations.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
# Paragraph ends (CR) and soft breaks (VT) shown as line breaks for reading.
./build/bin/talvorin text build/bin/Samples/*.pptx | tr '\r\v' '\n\n'
echo
