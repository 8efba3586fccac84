#!/usr/bin/env bash
# Takes two screenshots of the main window under a virtual X server (Xvfb):
# the window at its first start, written to docs/window.png (or the path
# given), and the window during a run of the sample files, written beside it
# as window-running.png; with GROWN=1 also the window grown to the whole
# screen after the run, as window-grown.png. The program is installed as a
# user would have it:
# its folder at /opt/talvorin and a user "alex" at /home/alex, both seen only
# inside a private mount namespace (unshare), so nothing outside changes and
# no temporary path shows in the window. Builds first when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/window.png}"
running_out="$(dirname "$out")/$(basename "$out" .png)-running.png"
grown_out="$(dirname "$out")/$(basename "$out" .png)-grown.png"
[ -x build/bin/talvorin ] || ./scripts/build.sh
for tool in Xvfb xwd xwdtopnm pnmtopng xdotool unshare; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (./scripts/install-deps.sh)" >&2; exit 2; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && cat "$work/app.log" >&2
  rm -rf "$work"
}
trap cleanup EXIT

# The installed program (bin/, share/talvorin/), to be seen at /opt/talvorin.
cmake --install build --prefix "$work/root" >/dev/null
mkdir -p "$work/opt" "$work/home/alex/Desktop" "$work/tmp"
chmod 0700 "$work/tmp"
mv "$work/root" "$work/opt/talvorin"
# With WITH_REPORT=1 a broken deck joins the samples (first in their order),
# so that the shot of the run shows its error report in the window's list.
if [ -n "${WITH_REPORT:-}" ]; then
  printf 'PK\003\004 not a deck' >"$work/opt/talvorin/share/talvorin/Samples/A broken deck.pptx"
fi

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
"${namespace[@]}" sh -c '
  mount --bind "$1/home" /home && mount --bind "$1/opt" /opt && cd /home/alex &&
  exec env HOME=/home/alex XDG_CONFIG_HOME=/home/alex/.config TEMP="$1/tmp" \
    DISPLAY="$2" QT_QPA_PLATFORM=xcb /opt/talvorin/bin/talvorin' sh "$work" "$display" \
  >"$work/app.log" 2>&1 &
app_pid=$!

x() { DISPLAY="$display" "$@"; }
window=""
for _ in $(seq 100); do
  window="$(x xdotool search --name '^Talvorin$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot.sh: the window did not appear" >&2; KEEP_WORK=1; exit 1; }
sleep 1  # let the window finish painting
shot() {
  x xwd -silent -id "$window" >"$work/window.xwd"
  mkdir -p "$(dirname "$1")"
  xwdtopnm "$work/window.xwd" 2>/dev/null | pnmtopng >"$1"
  echo "$1"
}
shot "$out"

# A control's centre in window pixels, from its place in twips.
px() { echo $(( ($1 * 96 + 720) / 1440 )); }
click() { x xdotool mousemove --window "$window" "$(px "$1")" "$(px "$2")" click 1; }

# "Load Sample/Example Files", then No to opening the samples folder.
click $((4080 + 1920)) $((5680 + 202))
dialog=""
for _ in $(seq 50); do
  dialog="$(x xdotool search --onlyvisible --name '^Talvorin$' 2>/dev/null | grep -vx "$window" | head -1 || true)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "screenshot.sh: no question about the samples folder" >&2; KEEP_WORK=1; exit 1; }
x xdotool windowfocus --sync "$dialog" key Escape
sleep 0.5

# "Start Converting To MP3", and the window a moment into the run.
click $((8040 + 3900)) $((5160 + 202))
sleep 2
shot "$running_out"

# The window grown to the whole screen, as a maximised one is (the list and
# the folder field take the room), once the run's closing message is
# answered.
if [ -n "${GROWN:-}" ]; then
  for _ in $(seq 300); do
    done_box="$(x xdotool search --onlyvisible --name '^Talvorin' 2>/dev/null | grep -vx "$window" | head -1 || true)"
    [ -n "$done_box" ] && break
    sleep 0.2
  done
  [ -n "$done_box" ] && x xdotool windowfocus --sync "$done_box" key Return
  sleep 0.5
  x xdotool windowsize "$window" 1280 720
  sleep 1
  shot "$grown_out"
fi
