#!/bin/sh
# Runs the end-to-end test of the desktop program on a virtual X display of
# its own, inside a D-Bus session of its own with the accessibility bus on.
# usage: run-e2e.sh PROGRAM SCREENSHOT_DIR [PDF...]
# Exit 77 (skipped) when Xvfb, dbus-run-session or pyatspi is missing.
set -u
program=$1
shots=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "SKIP: $*"
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (package xvfb)"
command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed (package dbus)"
/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1 || skip "pyatspi is not installed (package python3-pyatspi)"
[ -x "$program" ] || { echo "FAIL: no program at $program" >&2; exit 1; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ikm-e2e.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Xvfb picks a free display and writes its number to descriptor 9.
Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 9>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
while [ ! -s "$tmp/display" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    cat "$tmp/xvfb.log" >&2
    echo "FAIL: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$tmp/display")"
export DISPLAY
# A scratch home, so nothing of the user's desktop takes part.
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_DATA_HOME="$tmp/home/.local/share" XDG_CACHE_HOME="$tmp/home/.cache"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY

# The whole session has a time limit; the script has its own, shorter ones.
timeout -k 10 540 dbus-run-session -- /usr/bin/python3 "$here/e2e_main.py" \
  --program "$program" --screenshots "$shots" --work "$tmp/work" "$@"
