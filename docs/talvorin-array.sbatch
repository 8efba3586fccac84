#!/bin/bash
# A Slurm job array: task K of 1..N converts shard K/N of the collection.
# Every task writes into the same tree (--out, --base) and a report of its
# own. Submit with `sbatch docs/talvorin-array.sbatch`; rerun some tasks with
# `sbatch --array=3,7 docs/talvorin-array.sbatch` (N stays 8), or the whole
# array: --update skips every result that stands.
#SBATCH --job-name=talvorin
#SBATCH --array=1-8
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --output=/srv/share/logs/talvorin-%A_%a.log
set -euo pipefail

# The number of shards: the same as the array's last index above. It is not
# taken from the array, so that a rerun of some tasks divides the inputs as
# the first run did.
N=8
SHARE="${TALVORIN_SHARE:-/srv/share}"

K="${SLURM_ARRAY_TASK_ID:?submit this script with sbatch --array=1-$N}"
if [ "$K" -lt 1 ] || [ "$K" -gt "$N" ]; then
  echo "task $K is not one of the $N shards" >&2
  exit 2
fi
mkdir -p "$SHARE/audio" "$SHARE/reports"
# Each task keeps its work files in a work folder of its own, removed with
# the task (tasks on one node could also share one, each run working in a
# folder of its own inside it).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
TEMP="$work" talvorin convert --update --quiet --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --out "$SHARE/audio" --base "$SHARE/decks" \
  --shard "$K/$N" --report "$SHARE/reports/shard-$K.jsonl" \
  "$SHARE/decks"
