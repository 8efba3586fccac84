#!/usr/bin/env bash
# The GNU parallel recipe of docs/scale-out.md, run for real: an sshd of the
# test's own on 127.0.0.1 stands for two hosts that share the folders, each
# shard of a small tree of decks runs on one of them through
# `parallel --sshlogin`, and the shards' results and reports together must
# be exactly those of a single run. Then one result is lost, as if its host
# had failed, and the same command run again with --update makes only it.
#   parallel_over_ssh.sh TALVORIN FIXTURES_DIR
# Exit status 77 (skipped) when sshd, ssh, parallel or the fixtures are
# missing.
set -euo pipefail
talvorin="$1"
decks="$2/decks"
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

sshd=/usr/sbin/sshd  # sshd refuses to start from a relative path
[ -x "$sshd" ] || skip "no $sshd (Debian package openssh-server)"
for tool in ssh ssh-keygen parallel; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
[ -f "$decks/b01-two-textboxes.pptx" ] || skip "no fixture decks in $decks"
# sshd's privilege separation folder: only root may make it.
if [ ! -d /run/sshd ]; then
  [ "$(id -u)" -eq 0 ] || skip "/run/sshd (sshd's privilege separation folder) is missing"
  mkdir -p /run/sshd
  chmod 0755 /run/sshd
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/talvorin-scale-out.XXXXXX")"
sshd_pid=""
cleanup() {
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- The "hosts": one sshd, two names for it --------------------------------
mkdir -m 0700 "$work/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
cp "$work/ssh/user_key.pub" "$work/ssh/authorized_keys"
user="$(id -un)"
# What the sanitizer build needs reaches the program over ssh as well.
accept_env=""
set_env=""
for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!var:-}" ]; then
    accept_env+=" $var"
    set_env+=" $var=\"${!var}\""
  fi
done

start_sshd() {
  local port="$1"
  cat > "$work/ssh/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
PidFile none
AuthorizedKeysFile $work/ssh/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
StrictModes no
UsePAM no
MaxStartups 20
${accept_env:+AcceptEnv$accept_env}
CONF
  "$sshd" -D -e -f "$work/ssh/sshd_config" 2>"$work/ssh/sshd.log" &
  sshd_pid=$!
  cat > "$work/ssh/config" <<CONF
Host host1 host2
  HostName 127.0.0.1
  Port $port
  User $user
  IdentityFile $work/ssh/user_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile $work/ssh/known_hosts
  LogLevel ERROR
${set_env:+  SetEnv$set_env}
CONF
  local tries
  for tries in $(seq 300); do
    kill -0 "$sshd_pid" 2>/dev/null || { wait "$sshd_pid" || true; sshd_pid=""; return 1; }
    if ssh -F "$work/ssh/config" host1 true 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  return 1
}
started=0
for attempt in 1 2 3 4 5; do
  port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
  if start_sshd "$port"; then started=1; break; fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; sshd_pid=""; fi
done
if [ "$started" -ne 1 ]; then
  cat "$work/ssh/sshd.log" >&2
  fail "no sshd answering on 127.0.0.1"
fi

# --- The shared folders: a small nested tree of decks ------------------------
share="$work/share"
mkdir -p "$share/decks/term1/week1" "$share/decks/term1/week2" "$share/decks/term2" \
         "$share/audio" "$share/single" "$share/reports"
cp "$decks/b01-two-textboxes.pptx" "$share/decks/term1/week1/"
cp "$decks/b02-several-slides.pptx" "$share/decks/term1/week1/"
cp "$decks/b03-paragraphs-softbreaks.pptx" "$share/decks/term1/week2/"
cp "$decks/b07-group.pptx" "$share/decks/term2/"
# One name twice, in different folders: each keeps its own result.
cp "$decks/b01-two-textboxes.pptx" "$share/decks/term2/"

# One run over everything: what the shards together must give.
"$talvorin" convert --quiet --rate 10 --out "$share/single" --base "$share/decks" \
  --report "$share/single.jsonl" "$share/decks" || fail "the single run failed"

# The recipe: one shard per host, every shard the same --out and --base and a
# report of its own.
N=2
shards() {
  parallel --ssh "ssh -F $work/ssh/config" --sshlogin host1,host2 --jobs 1 \
    "$talvorin" convert --update --quiet --rate 10 \
      --out "$share/audio" --base "$share/decks" \
      --shard {}/$N --report "$share/reports/shard-{}.jsonl" "$share/decks" \
    ::: $(seq $N)
}
shards || fail "a shard failed"

# The same MP3 files, below the same relative folders.
results() { (cd "$1" && find . -name '*.mp3' -type f | LC_ALL=C sort); }
[ -n "$(results "$share/single")" ] || fail "the single run made no MP3 file"
diff <(results "$share/single") <(results "$share/audio") ||
  fail "the shards' results differ from the single run's"
# Every input in exactly one shard's report, every one converted.
sources() { sed -n 's/^{"source":"\([^"]*\)".*/\1/p' "$@" | LC_ALL=C sort; }
diff <(sources "$share/single.jsonl") <(sources "$share/reports"/shard-*.jsonl) ||
  fail "the shards' reports do not cover every input exactly once"
[ "$(cat "$share/reports"/shard-*.jsonl | wc -l)" -eq 5 ] || fail "not one report line per input"
if grep -v '"status":"converted"' "$share/reports"/shard-*.jsonl; then
  fail "an input was not converted"
fi
# Each shard ran as one of the two logins: the work was shared, not repeated.
for k in 1 2; do
  [ -s "$share/reports/shard-$k.jsonl" ] || fail "shard $k reported nothing"
done

# A host that failed: its result is lost. The same command again makes only
# that one; the rest are skipped as up to date.
lost="term1/week2/b03-paragraphs-softbreaks.mp3"
rm "$share/audio/$lost"
shards || fail "a shard failed on the second run"
[ -f "$share/audio/$lost" ] || fail "the second run did not make $lost again"
[ "$(cat "$share/reports"/shard-*.jsonl | grep -c '"status":"converted"')" -eq 1 ] ||
  fail "the second run converted more than the lost result"
[ "$(cat "$share/reports"/shard-*.jsonl | grep -c '"status":"skipped"')" -eq 4 ] ||
  fail "the second run did not skip the results that stand"
diff <(results "$share/single") <(results "$share/audio") ||
  fail "the results after the second run differ from the single run's"
echo "PASS: $N shards over ssh made the single run's results"
