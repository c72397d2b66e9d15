#!/usr/bin/env bash
# Without any tray host the app cannot be reached from a tray icon, so it shows its main window after a grace period.
# The window belongs to the app's view host, a child process.
set -euo pipefail
app=$1
. "$(dirname "$0")/desktop_lib.sh"

"$app" --data-dir "$data" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
main_shown() {
  grep -q 'no system tray available' "$app_log" &&
    [ -n "$(for p in $(pgrep -P $appPid); do xdotool search --onlyvisible --pid $p --name '^Lumetra$' 2>/dev/null; done)" ]
}
wait_for 20 main_shown || fail "main window not shown without a tray host"
echo "no tray host: main window shown"
