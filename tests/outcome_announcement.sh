#!/usr/bin/env bash
# Starts the real program under a virtual X display, with the accessibility bus of a desktop
# session, presses Enter in its window, and checks with AT-SPI that the outcome is announced.
# Usage: outcome_announcement.sh PROGRAM EXAMPLE_ASSETS
set -euo pipefail
program=$(realpath "$1") assets=$(realpath "$2")
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || -z ${SLIP_ANNOUNCEMENT_SESSION:-} ]]; then
  # A session bus of its own, on which the accessibility bus is started when asked for.
  exec env SLIP_ANNOUNCEMENT_SESSION=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/slip-announce-XXXXXX)
xvfb_pid= app_pid= wm_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "announcement: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM
# Screen readers turn this on for the session; here it is turned on for the program.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled "<true>" >/dev/null

mkdir -p "$work/run/assets"
cp "$assets"/*.txt "$work/run/assets/"
(cd "$work/run" && exec env XDG_CONFIG_HOME="$work/config" "$program") 2> "$work/console.txt" &
app_pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$app_pid" --name "^QUOREL" | head -n1)
[[ -n $window ]] || { echo "announcement: the window did not appear" >&2; exit 1; }
/usr/bin/python3 "$(dirname "$0")/outcome_announcement.py" "$app_pid" "$window" "Cleaned: " Return
grep -qx "Ready..." "$work/console.txt" || { echo "announcement: the press did not run" >&2; exit 1; }
echo "announcement: the outcome was announced"
