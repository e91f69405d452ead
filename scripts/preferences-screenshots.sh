#!/usr/bin/env bash
# Takes docs/screenshots/preferences-<page>.png, one per page of the preferences window, in a
# private Xvfb with a private home (defaults shown) and session bus. Needs xvfb, xdotool and
# imagemagick's import. Usage: scripts/preferences-screenshots.sh [BUILD-DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
window_program="$build/Tonebrook.app/Contents/Helpers/tonebrook-preferences"
out="$root/docs/screenshots"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$work/home"

# Xvfb picks a free display and writes its number to descriptor 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")" HOME="$work/home" GTK_A11Y=none GDK_BACKEND=x11
unset XDG_CONFIG_HOME WAYLAND_DISPLAY

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")

"$window_program" 2>/dev/null &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^Tonebrook Preferences$' | head -1)
sleep 1
# The page tabs of the window's header bar, at its default size (640 x 600).
for page in formats:169 output:269 originals:369 performance:469; do
  xdotool mousemove --window "$window" "${page#*:}" 28 click 1
  sleep 0.7
  import -window "$window" "$out/preferences-${page%%:*}.png"
  echo "$out/preferences-${page%%:*}.png"
done
