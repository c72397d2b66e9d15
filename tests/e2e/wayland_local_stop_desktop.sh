#!/usr/bin/env bash
# Stopping a slow model on this computer on a Wayland desktop (headless sway), where no application can grab a
# key: while the correction waits for the model, Escape belongs to Lumetra (sway binds it for that while) and
# stops the request, closing the connection to the server; nothing is pasted and no error shown. Before and
# after, Escape reaches the focused window as usual.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

start_model_service
curl -sf -X POST "$llm/_control/config" -H 'Content-Type: application/json' \
  -d '{"dialect": "local", "localModels": ["llama3.2:latest"]}' >/dev/null
mkdir -p "$app_data/data"
cat >"$app_data/data/settings.json" <<JSON
{"provider": "local", "preferOwnKey": true, "localBaseUrl": "$llm/v1", "localModel": "llama3.2:latest"}
JSON
chown -R $user_id:$user_id "$app_data"
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+c exec $app --data-dir $app_data action correct"
start_wayland_session
start_app_on_wayland en

as_user_exec GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "We was late." >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"
escapes() { grep -c '^ESCAPE$' "$data/text.out" || true; }
log_since() { tail -n +$(($1 + 1)) "$app_log" | grep -q "$2"; }
server_connections() { ss -tnH state established "( sport = :${llm##*:} )" 2>/dev/null | wc -l; }

# Not working: Escape is the window's.
as_user wtype -k Escape
wait_for 5 bash -c "[ \$(grep -c '^ESCAPE$' '$data/text.out') -ge 1 ]" || fail "Escape did not reach the window"

script_reply '{"content": {"perceived": "", "corrected": "We were late.", "errors": [], "confidence": 0.9, "suggestions": []}, "delayMs": 60000}'
seen=$(wc -l <"$app_log")
as_user wtype -M ctrl -M shift c -m shift -m ctrl
wait_for 20 bash -c "curl -sf '$llm/_control/requests' | grep -q 'We was late'" || fail "the slow request never came"
wait_for 5 log_since "$seen" 'bound Escape in sway while the model works' || fail "Escape was not bound while the model works"
[ "$(server_connections)" -ge 1 ] || fail "no connection to the server while the model works"
before=$(escapes)
as_user wtype -k Escape
wait_for 5 log_since "$seen" 'request aborted: stopped' || fail "Escape did not stop the slow correction: $(tail -5 "$app_log")"
wait_for 5 log_since "$seen" 'gave Escape back to sway' || fail "Escape was kept after the stop"
[ "$(escapes)" = "$before" ] || fail "the window got the Escape that stopped the model"
wait_for 5 bash -c "[ \$(ss -tnH state established '( sport = :${llm##*:} )' | wc -l) = 0 ]" ||
  fail "the connection to the server stayed open after the stop"
wait_for 5 log_since "$seen" 'status → idle' || fail "the tray did not return to idle"
log_since "$seen" 'status → error' && fail "a stop was reported as an error"
grep -q '^TEXT ' "$data/text.out" && fail "text was pasted after a stop"

# Stopped: Escape is the window's again.
as_user wtype -k Escape
wait_for 5 bash -c "[ \$(grep -c '^ESCAPE$' '$data/text.out') -gt $before ]" || fail "Escape did not come back to the window"
echo "wayland stop of a slow local model: ok"
