#!/usr/bin/env bash
# Takes a screenshot of the main window under a virtual X server (Xvfb) and
# writes it to docs/window.png (or the path given). Uses a private settings
# folder, so the window shows its first-start state. Builds first when the
# program is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/window.png}"
bin="${TALVORIN_BIN:-build/bin/talvorin}"
[ -x "$bin" ] || ./scripts/build.sh
for tool in Xvfb xwd xwdtopnm pnmtopng; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing (./scripts/install-deps.sh)" >&2; exit 2; }
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && cat "$work/app.log" >&2
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

# The folder box shows $HOME/Desktop/: SCREENSHOT_HOME=/home/user gives the
# picture a home folder as users have it.
home="${SCREENSHOT_HOME:-$work/home}"
[ -n "${SCREENSHOT_HOME:-}" ] || mkdir -p "$work/home/Desktop"
HOME="$home" XDG_CONFIG_HOME="$work/config" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  "$bin" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do
  if DISPLAY="$display" xwd -silent -name Talvorin >"$work/window.xwd" 2>/dev/null; then break; fi
  sleep 0.1
done
sleep 1  # let the window finish painting
DISPLAY="$display" xwd -silent -name Talvorin >"$work/window.xwd"
mkdir -p "$(dirname "$out")"
xwdtopnm "$work/window.xwd" 2>/dev/null | pnmtopng >"$out"
echo "$out"
