#!/usr/bin/env bash
# A Wayland desktop whose compositor offers neither a virtual keyboard nor clipboard access (headless weston):
# the app says once in its log that the clipboard steps are skipped, and a hotkey on a window that exposes no
# accessibility tells the user that the selection cannot be read here, instead of doing nothing.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

start_model_service
start_wayland_session weston
start_app_on_wayland en
grep -q 'compositor offers data control: no, virtual keyboard: no' "$app_log" || fail "the missing protocols were not seen"

# What the user is told, as the notification service receives it.
as_user_exec dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" >"$data/notify.out" 2>&1 &
pids+=($!)
# It prints the bus's greeting once it is listening.
wait_for 10 test -s "$data/notify.out" || fail "no bus monitor"

as_user_exec NO_AT_BRIDGE=1 GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "She go to school." \
  >"$data/text.out" 2>&1 &
pids+=($!)
before=$(wc -l <"$app_log")
for _ in 1 2; do
  as_user "$app" --data-dir "$app_data" action correct
  wait_for 20 bash -c "tail -n +$before '$app_log' | grep -q 'status → error'" || fail "the flow did not end"
  before=$(wc -l <"$app_log")
done
wait_for 10 bash -c "[ \$(grep -c 'this application does not expose its selection on this desktop' '$data/notify.out') -ge 2 ]" ||
  fail "the user was not told: $(cat "$data/notify.out")"
grep -q 'readSelection failed: simulate_copy: this application does not expose its selection on this desktop' "$app_log" ||
  fail "the refusal is not in the log"
[ "$(grep -c 'the clipboard steps are skipped' "$app_log")" = 2 ] || fail "the missing clipboard access is not said once per start"
grep -q '^TEXT ' "$data/text.out" && fail "something was typed into the window"
[ "$(db "SELECT count(*) FROM corrections")" = 0 ] || fail "a correction was stored"
[ "$(requests | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["requests"]))')" = 0 ] || fail "the model was called"
echo "wayland refusal: ok"
