#!/usr/bin/env bash
# How quickly the window answers its event loop during a conversion: the
# window converts a generated deck of SLIDES x CHARS characters (35 x 1,000)
# with the default voice while bench/wm_ping.py pings it as a window manager
# does (_NET_WM_PING) every 50 ms and times each reply. Prints count,
# median, p99 and max reply time, and exits non-zero when p99 > 20 ms, any
# reply > 100 ms, or no reply was measured.
#   bench/window_latency.sh [PROGRAM [SLIDES [CHARS]]]   (PROGRAM: build/bin/talvorin)
# The ping runs in Debian's python3 (/usr/bin/python3), which has
# python3-xlib. Builds nothing. Runs under its own Xvfb with openbox, with HOME, the
# settings, the work folder and the output in a scratch folder; the deck is
# the only file in the Samples folder beside a copy of the program, so the
# "Load Sample/Example Files" button adds it. The X server, the window
# manager, the program and the ping each start in a session of their own,
# as a display manager and a desktop start them: where the kernel groups
# processes by session for scheduling (autogroup), other work started
# elsewhere (a build in a terminal) shares the processors with them group by
# group, not process by process. KEEP_WORK=1 keeps the scratch
# folder (the program's log and the ping samples are in it). On a machine
# shared with other work, BENCH_NICE=-10 (as root) runs the X server, the
# window manager, the program and the ping at that niceness, ahead of the
# unrelated load, as on a quiet machine. IDLE_SECONDS=N pings the window
# for N seconds without a run instead: the same measure of an idle window,
# the floor that the machine, the X server and the ping set.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "${1:-build/bin/talvorin}")"
slides="${2:-35}"
chars="${3:-1000}"
[ -x "$program" ] || { echo "window_latency.sh: no program at $program (./scripts/build.sh)" >&2; exit 2; }

# What this benchmark needs beyond the build's packages.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(xvfb xdotool openbox python3-xlib)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

run=(setsid)
[ -n "${BENCH_NICE:-}" ] && run=(nice -n "$BENCH_NICE" setsid)
work="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "${KEEP_WORK:-}" ]; then echo "kept $work" >&2; else rm -rf -- "$work"; fi
}
trap cleanup EXIT
fail() { echo "window_latency.sh: $*" >&2; [ -f "$work/app.log" ] && tail -20 "$work/app.log" >&2; exit 2; }

mkdir -p "$work/home/.config/Zandrel" "$work/prog/Samples" "$work/out" "$work/tmp" "$work/run"
chmod 0700 "$work/tmp" "$work/run"
cp "$program" "$work/prog/talvorin"
python3 bench/make_text_deck.py "$work/prog/Samples/deck.pptx" "$slides" "$chars"
# The results go to the scratch output folder; everything else is as at a
# first start.
printf '[Talvorin]\nText1=%s\n' "$work/out" >"$work/home/.config/Zandrel/Talvorin.conf"

# A free display: no socket and no lock file of that number.
number=90
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
display=":$number"
"${run[@]}" Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$number" ] && break; sleep 0.1; done
[ -e "/tmp/.X11-unix/X$number" ] || fail "Xvfb did not start on $display"
export DISPLAY="$display" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TEMP="$work/tmp" XDG_RUNTIME_DIR="$work/run"
"${run[@]}" openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1
QT_QPA_PLATFORM=xcb "${run[@]}" "$work/prog/talvorin" >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")

window=""
for _ in $(seq 150); do
  window="$(xdotool search --onlyvisible --name '^Talvorin$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear"
sleep 1  # the window finishes painting

# A dialog of the program: a visible top-level window titled like the
# window, other than the window itself.
dialog() { xdotool search --onlyvisible --name '^Talvorin$' 2>/dev/null | grep -vx "$window" | head -1 || true; }
wait_dialog() {
  local d=""
  for _ in $(seq "$1"); do d="$(dialog)"; [ -n "$d" ] && break; sleep 0.1; done
  echo "$d"
}
# A control's centre in window pixels, from its place in twips (96 dpi).
px() { echo $(( ($1 * 96 + 720) / 1440 )); }
click() { xdotool mousemove --window "$window" "$(px "$1")" "$(px "$2")" click 1; }

# "Load Sample/Example Files", then No to opening the samples folder.
click $((4080 + 1920)) $((5680 + 202))
question="$(wait_dialog 50)"
[ -n "$question" ] || fail "no question about the samples folder"
xdotool windowactivate --sync "$question" key Escape
for _ in $(seq 50); do [ -z "$(dialog)" ] && break; sleep 0.1; done
[ -z "$(dialog)" ] || fail "the question about the samples folder stayed open"

# "Start Converting To MP3" with the ping running from just before.
WM_PING_SAMPLES="$work/samples.txt" WM_PING_WATCH="$app_pid,$xvfb_pid,self" "${run[@]}" /usr/bin/python3 bench/wm_ping.py "$window" >"$work/ping.txt" 2>&1 &
ping_pid=$!
pids+=("$ping_pid")
sleep 0.5
kill -0 "$ping_pid" 2>/dev/null || fail "the ping did not start: $(cat "$work/ping.txt")"
ping_status=0
stop_ping() { kill -TERM "$ping_pid"; wait "$ping_pid" || ping_status=$?; }
if [ -n "${IDLE_SECONDS:-}" ]; then
  sleep "$IDLE_SECONDS"
  stop_ping
  printf 'idle window for %s s; load: %s\n' "$IDLE_SECONDS" "$(cut -d' ' -f1-3 /proc/loadavg)"
  cat "$work/ping.txt"
  exit "$ping_status"
fi
started=$(date +%s.%N)
click $((8040 + 3900)) $((5160 + 202))

# The run ends with its closing message ("Done."); a run that never ends is
# given up after ten minutes.
done_box="$(wait_dialog 6000)"
finished=$(date +%s.%N)
stop_ping
[ -n "$done_box" ] || fail "the run did not end within ten minutes"
mp3s=("$work"/out/*.mp3)
[ -f "${mp3s[0]}" ] || fail "the run ended without an MP3 (its message is still open)"
xdotool windowactivate --sync "$done_box" key Return || true

printf 'deck: %s slides x %s characters; run: %.1f s; MP3: %s bytes; load: %s\n' \
  "$slides" "$chars" "$(echo "$finished - $started" | bc -l)" "$(stat -c %s "${mp3s[0]}")" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/ping.txt"
# The slowest replies, and where the time went while each was out.
echo "slowest: sent at s, reply ms; ms ran / waited for a CPU: window's main thread, Xvfb, ping"
grep -v '^#' "$work/samples.txt" | sort -k2 -n -r | awk 'NR <= 5 {
  printf "  %8.3f %7.1f   %6.1f / %6.1f   %6.1f / %6.1f   %6.1f / %6.1f\n", $1, $2, $3, $4, $5, $6, $7, $8 }'
exit "$ping_status"
