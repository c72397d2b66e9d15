#!/usr/bin/env bash
# Without any tray host the app cannot be reached from a tray icon, so it shows its main window after a grace period.
# The window belongs to the app's view host, a child process.
set -euo pipefail
app=$1
data=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$data"' EXIT
"$app" --data-dir "$data" >/dev/null 2>&1 &
pid=$!
until=$((SECONDS + 20))
while [ $SECONDS -lt $until ]; do
  if grep -q 'no system tray available' "$data/logs/Lumetra.log" 2>/dev/null &&
     [ -n "$(for p in $(pgrep -P $pid); do xdotool search --onlyvisible --pid $p --name '^Lumetra$' 2>/dev/null; done)" ]; then
    echo "no tray host: main window shown"
    exit 0
  fi
  sleep 0.2
done
echo "FAIL: main window not shown without a tray host"; cat "$data/logs/Lumetra.log" 2>/dev/null
exit 1
