#!/usr/bin/env bash
# Takes docs/screenshots/preferences-<page>.png (Debian 12) or preferences-<codename>-<page>.png
# (a later release: the toolkit draws the window differently there), one per page of the
# preferences window, in a private Xvfb with a private home (defaults shown), session bus and
# accessibility bus, where the tabs are found by name. Needs xvfb, xdotool, imagemagick's
# import, at-spi2-core, python3-gi and gir1.2-atspi-2.0.
# Usage: scripts/preferences-screenshots.sh [BUILD-DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/normal}
window_program="$build/Tonebrook.app/Contents/Helpers/tonebrook-preferences"
out="$root/docs/screenshots"
find_control="$root/tests/preferences/shown_control.py"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
prefix=preferences-
[[ "$codename" == bookworm ]] || prefix="preferences-$codename-"
work=$(mktemp -d)
xvfb="" bus="" launcher="" shown=""
cleanup() {
  # The accessibility bus's launcher ends by itself once the session bus is gone, and takes
  # its own bus with it; it is stopped only when it does not.
  for pid in $shown $bus; do kill "$pid" 2>/dev/null || true; done
  if [[ -n "$launcher" ]]; then
    for _ in $(seq 50); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    kill "$launcher" 2>/dev/null || true
  fi
  [[ -z "$xvfb" ]] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out" "$work/home"

# Xvfb picks a free display and writes its number to descriptor 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")" HOME="$work/home" GDK_BACKEND=x11
unset XDG_CONFIG_HOME WAYLAND_DISPLAY

dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
bus=$!
for _ in $(seq 100); do [[ -s "$work/bus" ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
# The accessibility bus, where the window names its controls.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!

"$window_program" 2>/dev/null &
shown=$!
window=$(xdotool search --sync --onlyvisible --name '^Tonebrook Preferences$' | head -1)
# picture: a digest of what the window shows now.
picture() { xwd -silent -id "$window" | md5sum; }
# settled: waits until the window shows something other than $1 and holds still (the page
# slides in and the tab is redrawn a moment after the click; a loaded machine takes seconds).
settled() {
  local previous now
  previous=$(picture)
  for _ in $(seq 150); do
    sleep 0.2
    now=$(picture)
    [[ "$now" != "$1" && "$now" == "$previous" ]] && return 0
    previous=$now
  done
  echo "the window did not settle" >&2
  return 1
}
settled ""
for page in Formats Output Originals Performance; do
  box=""
  for _ in $(seq 100); do
    box=$("$find_control" "$window" "page tab" "$page") && break
    sleep 0.2
  done
  [[ -n "$box" ]] || { echo "no page tab \"$page\" shown" >&2; exit 1; }
  read -r left top width height <<<"$box"
  before=$(picture)
  xdotool mousemove --window "$window" $((left + width / 2)) $((top + height / 2)) click 1
  [[ $page == Formats ]] || settled "$before"
  shot="$out/$prefix${page,,}.png"
  import -window "$window" "$shot"
  echo "$shot"
done
