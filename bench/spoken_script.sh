#!/usr/bin/env bash
# spoken_script.sh
# What the spoken script's choices cost. A deck of 300 slides (a title and
# about WORDS words each, default 50: two to four hours of speech, by
# voice) is
# converted plain (no pronunciation list, no markers, no transcript) and
# with a 200-rule pronunciation list, a [pause:0.5] marker on every third
# slide and a WebVTT transcript (bench/spoken_script.py makes the deck and
# the list). ROUNDS rounds (default 2) alternate the two; each conversion's
# processor time (user + system of the program and all its children) and
# wall time are printed, then the medians and the cost of the choices in
# processor time. Goal: under 3%. The last transcript's last cue is then
# compared with the end of its decoded audio (mpg123). Goal: within 0.5 s.
#
# Installs nothing; needs a build in build/ (./scripts/build.sh), python3
# and mpg123.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin/talvorin"
helper="$PWD/bench/spoken_script.py"
[ -x "$bin" ] || { echo "spoken_script.sh needs a build in build/ (./scripts/build.sh)" >&2; exit 2; }
rounds="${ROUNDS:-2}"
words="${WORDS:-50}"
tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
python3 "$helper" deck "$tmp/plain.pptx" 300 "$words"
python3 "$helper" deck "$tmp/script.pptx" 300 "$words" markers
python3 "$helper" lexicon "$tmp/list.txt"

# run OUT ARGS...: one conversion; prints "cpu wall" in seconds.
run() {
  local out="$1"; shift
  rm -rf "$out"; mkdir -p "$out"
  python3 - "$bin" "$out" "$@" <<'PY'
import resource, subprocess, sys, time
binary, out, args = sys.argv[1], sys.argv[2], sys.argv[3:]
start = time.monotonic()
subprocess.run([binary, "convert", "--quiet", "--jobs", "1", "--out", out] + args, check=True)
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{usage.ru_utime + usage.ru_stime:.2f} {wall:.2f}")
PY
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors"
echo "| round | plain: processor / wall | list, markers, transcript: processor / wall |"
echo "|---|---|---|"
plain_cpu=(); script_cpu=()
for ((r = 1; r <= rounds; r++)); do
  read -r pc pw < <(run "$tmp/out-plain" --lexicon "" "$tmp/plain.pptx")
  read -r sc sw < <(run "$tmp/out-script" --lexicon "$tmp/list.txt" --transcript vtt "$tmp/script.pptx")
  plain_cpu+=("$pc"); script_cpu+=("$sc")
  echo "| $r | $pc s / $pw s | $sc s / $sw s |"
done
python3 - "${plain_cpu[*]}" "${script_cpu[*]}" <<'PY'
import statistics, sys
plain = statistics.median(float(x) for x in sys.argv[1].split())
script = statistics.median(float(x) for x in sys.argv[2].split())
print(f"median processor time: plain {plain:.2f} s, with the choices {script:.2f} s: "
      f"{100 * (script - plain) / plain:+.1f}% (goal: under 3%)")
PY
cues=$(grep -c -- ' --> ' "$tmp/out-script/script.vtt")
echo "transcript: $cues cues; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

mpg123 -q -w "$tmp/script.wav" "$tmp/out-script/script.mp3"
python3 - "$tmp/script.wav" "$tmp/out-script/script.vtt" <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as w:
    audio = w.getnframes() / w.getframerate()
last = [l for l in open(sys.argv[2]) if " --> " in l][-1].split(" --> ")[1].strip()
h, m, s = last.split(":")
end = int(h) * 3600 + int(m) * 60 + float(s)
print(f"{audio / 3600:.2f} h of audio; the last cue ends at {end:.3f} s, the audio at "
      f"{audio:.3f} s: {end - audio:+.3f} s (goal: within 0.5 s)")
PY
