#!/usr/bin/env bash
# The Slurm recipe of docs/scale-out.md on a single-node Slurm started here:
# munged, slurmctld and slurmd (Debian packages slurm-wlm and munge) with a
# configuration of their own in a scratch folder, then
# docs/talvorin-array.sbatch submitted against a generated collection of
# small nested decks with `sbatch --wait`; the results and the tasks'
# reports are checked against the collection. Run as root (munged and
# slurmd want their own users and folders); not part of the tests.
#   bench/slurm_array.sh [DECKS]       (default 40)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-40}
root=$PWD
for tool in munged slurmctld slurmd sbatch; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin"
  command -v "$tool" >/dev/null ||
    { echo "no $tool: apt-get install slurm-wlm munge" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 2; }
dir=$(mktemp -d /tmp/talvorin-slurm.XXXXXX)
chmod 0755 "$dir"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# munge: a key of this run's own, the daemon as the munge user.
mkdir -p "$dir/munge" /run/munge
dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
chown -R munge:munge "$dir/munge" /run/munge
chmod 0700 "$dir/munge"
chmod 0400 "$dir/munge/munge.key"
runuser -u munge -- munged --foreground --key-file="$dir/munge/munge.key" \
  --socket=/run/munge/munge.socket.2 --pid-file="$dir/munge/munged.pid" \
  --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/seed" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -S /run/munge/munge.socket.2 ] && break; sleep 0.1; done

# Slurm: one node, this machine, every processor; no cgroups.
node=$(hostname -s)
mkdir -p "$dir/state" "$dir/spool"
export SLURM_CONF="$dir/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=talvorin-bench
SlurmctldHost=$node
SlurmUser=root
SlurmctldPort=$((16817 + RANDOM % 1000))
SlurmdPort=$((17818 + RANDOM % 1000))
AuthType=auth/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=$node CPUs=$(nproc) State=UNKNOWN
PartitionName=bench Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -i 2>/dev/null &
pids+=($!)
slurmd -D 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  sinfo -h -o %T 2>/dev/null | grep -qx idle && break
  sleep 0.2
done
sinfo -h -o %T | grep -qx idle || { cat "$dir/slurmctld.log" "$dir/slurmd.log" >&2; exit 1; }

# The collection, as the script expects it below TALVORIN_SHARE.
share="$dir/share"
bench/make_collection.sh "$share/decks" "$count"
mkdir -p "$share/logs"
export TALVORIN_SHARE="$share" PATH="$root/build/bin:$PATH"
start=$(date +%s.%N)
# One processor a task, so that the node runs two at a time; the log path
# of the script points at /srv, so it is given here.
sbatch --wait --cpus-per-task=1 --output="$share/logs/talvorin-%A_%a.log" \
  docs/talvorin-array.sbatch
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
results=$(find "$share/audio" -name '*.mp3' | wc -l)
lines=$(cat "$share/reports"/shard-*.jsonl | wc -l)
sources=$(sed -n 's/^{"source":"\([^"]*\)".*/\1/p' "$share/reports"/shard-*.jsonl | sort -u | wc -l)
echo "$count decks, 8 array tasks: $took s; $results MP3 files; $lines report lines, $sources inputs"
[ "$results" -eq "$count" ] && [ "$lines" -eq "$count" ] && [ "$sources" -eq "$count" ] ||
  { cat "$share"/logs/* >&2; exit 1; }
