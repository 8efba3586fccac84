#!/usr/bin/env bash
# listening.sh [VOICE]...
# How intelligible and how loud each English voice is. Three prose passages
# (bench/listening.py, 330-340 words each, one slide per deck) go through
# `talvorin convert --voice VOICE` at the default rate and volume; the MP3 is
# decoded (mpg123), resampled to 16 kHz mono (sox) and given to a speech
# recogniser, pocketsphinx with its US English model, as a stand-in listener.
# Its word error rate against the passage (case and punctuation ignored;
# word-level Levenshtein distance / reference words; lower is better) is
# printed per passage and as the mean, with the integrated loudness (EBU
# R128, LUFS; the mean of the three) and the highest true peak (dBTP) of the
# decoded MP3, measured with libebur128 through Python, and the wall time of
# the three conversions with the length of the audio they made.
#
# Without arguments: every voice `talvorin voices` lists with a language
# en*. PASSAGES="1 3" picks passages; KEEP=DIR keeps the MP3 files and the
# recogniser's transcripts there.
#
# Installs nothing. It needs a build in build/ (./scripts/build.sh) and
#   apt-get install pocketsphinx pocketsphinx-en-us mpg123 sox libebur128-1
# (Debian 12 ships pocketsphinx 0.8 with pocketsphinx_continuous; the 5.x
# command `pocketsphinx single` is used where that is what is installed).
# The recogniser takes about 0.4 s per second of speech on one processor:
# all twenty English voices of a full install take about an hour.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin/talvorin"
helper="$PWD/bench/listening.py"
model=/usr/share/pocketsphinx/model/en-us
passages=(${PASSAGES:-1 2 3})

missing=()
[ -x "$bin" ] || missing+=("a build in build/ (./scripts/build.sh)")
for tool in mpg123 sox python3; do
  command -v "$tool" >/dev/null || missing+=("$tool (apt-get install $tool)")
done
if command -v pocketsphinx_continuous >/dev/null; then recogniser=continuous
elif command -v pocketsphinx >/dev/null; then recogniser=single
else missing+=("pocketsphinx (apt-get install pocketsphinx pocketsphinx-en-us)"); fi
[ -d "$model/en-us" ] || missing+=("the US English model (apt-get install pocketsphinx-en-us)")
python3 -c 'import ctypes, ctypes.util, sys; ctypes.CDLL(ctypes.util.find_library("ebur128") or "libebur128.so.1")' 2>/dev/null ||
  missing+=("libebur128 (apt-get install libebur128-1)")
if ((${#missing[@]})); then
  printf 'listening.sh needs:\n' >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 2
fi

if (($#)); then voices=("$@")
else mapfile -t voices < <("$bin" voices | awk -F'\t' '$3 ~ /^en/ {print $2}'); fi

tmp="$(mktemp -d)"
trap 'rm -rf -- "$tmp"' EXIT
keep="${KEEP:-}"
[ -z "$keep" ] || mkdir -p "$keep"
for n in "${passages[@]}"; do python3 "$helper" deck "$n" "$tmp/passage$n.pptx"; done

recognise() { # WAV16K OUT.txt
  if [ "$recogniser" = continuous ]; then
    pocketsphinx_continuous -infile "$1" -hmm "$model/en-us" -lm "$model/en-us.lm.bin" \
      -dict "$model/cmudict-en-us.dict" -logfn /dev/null >"$2"
  else
    pocketsphinx single "$1" 2>/dev/null |
      python3 -c 'import json, sys; print(" ".join(json.loads(l)["t"] for l in sys.stdin if l.strip()))' >"$2"
  fi
}
now() { date +%s.%N; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) processors; recogniser: pocketsphinx ($recogniser)"
header="| voice |"; rule="|---|"
for n in "${passages[@]}"; do header+=" WER $n |"; rule+="---|"; done
echo "$header mean WER | LUFS | true peak | conversion (audio) |"
echo "$rule---|---|---|---|"
for voice in "${voices[@]}"; do
  slug="${voice//\//_}"
  row="| $voice |"; wers=(); lufs=(); peaks=(); seconds=0; audio=0; failed=""
  for n in "${passages[@]}"; do
    out="$tmp/out/$slug/$n"; mkdir -p "$out"
    t0=$(now)
    if ! TEMP="$tmp" "$bin" convert --quiet --voice "$voice" --out "$out" "$tmp/passage$n.pptx" >"$tmp/convert.log" 2>&1; then
      failed="conversion failed: $(head -c 200 "$tmp/convert.log" | tr '\n' ' ')"; break
    fi
    t1=$(now)
    seconds=$(echo "$seconds + $t1 - $t0" | bc -l)
    mpg123 -q -w "$out/full.wav" "$out/passage$n.mp3"
    sox "$out/full.wav" -r 16000 -c 1 -b 16 "$out/16k.wav"
    audio=$(echo "$audio + $(soxi -D "$out/16k.wav")" | bc -l)
    recognise "$out/16k.wav" "$out/heard.txt"
    read -r _ _ wer < <(python3 "$helper" wer "$n" "$out/heard.txt")
    read -r l p < <(python3 "$helper" loud "$out/full.wav")
    wers+=("$wer"); lufs+=("$l"); peaks+=("$p"); row+=" $wer |"
    if [ -n "$keep" ]; then
      cp "$out/passage$n.mp3" "$keep/$slug-passage$n.mp3"
      cp "$out/heard.txt" "$keep/$slug-passage$n.txt"
    fi
    rm -f "$out/full.wav" "$out/16k.wav"
  done
  if [ -n "$failed" ]; then echo "| $voice | $failed |"; continue; fi
  python3 - "$row" "$seconds" "$audio" "${wers[*]}" "${lufs[*]}" "${peaks[*]}" <<'EOF'
import sys
row, seconds, audio = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
wers, lufs, peaks = ([float(x) for x in a.split()] for a in sys.argv[4:7])
print(f"{row} {sum(wers) / len(wers):.3f} | {sum(lufs) / len(lufs):.1f} | {max(peaks):.1f} dBTP | {seconds:.1f} s ({audio:.0f} s) |")
EOF
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
