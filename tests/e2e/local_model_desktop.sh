#!/usr/bin/env bash
# The main job end to end with a model on this computer: no key in the keyring, a local server that refuses JSON
# schemas (an older one), a selected sentence corrected with the hotkey, and while the slow model works the app
# holds no connection to any host but the configured server, nor during a look-up. Escape stops a correction still waiting for the
# model. Then the server stops and the error is shown.
set -euo pipefail
app=$1
bin=$(dirname "$app")
. "$(dirname "$0")/desktop_lib.sh"

start_model_service
port=${llm##*:}
curl -sf -X POST "$llm/_control/config" -H 'Content-Type: application/json' \
  -d '{"dialect": "local", "localModels": ["llama3.2:latest"], "jsonSchema": "refuse"}' >/dev/null
mkdir -p "$data/data"
cat >"$data/data/settings.json" <<EOF
{"provider": "local", "preferOwnKey": true, "localBaseUrl": "$llm/v1", "localModel": "llama3.2:latest"}
EOF
start_app_with_profile en

# The text application with TEXT (or the range START END of it) selected and focused ($textPid, $win; its output in $data/text.out).
start_text_app() {
  "$bin/lumetra_x11_text_app" edit "$@" >"$data/text.out" 2>&1 &
  textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^WINDOW ' "$data/text.out" || fail "text application did not start"
  win=$(sed -n 's/^WINDOW //p' "$data/text.out" | head -1)
  focus_window "$win" || fail "text application has no focus"
}

# Every TCP connection of the app and its children, while the model works on WHAT, goes to the configured server.
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
only_the_local_server() {
  local peers peer
  peers=$(for p in $appPid $(descendants $appPid); do ss -tnpH state established 2>/dev/null | grep "pid=$p," | awk '{print $4}' || true; done | sort -u)
  [ -n "$peers" ] || fail "no connection to the local server during $1"
  for peer in $peers; do
    [ "$peer" = "127.0.0.1:$port" ] || fail "a connection to $peer during $1 (only 127.0.0.1:$port is configured)"
  done
}
request_count() { requests | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["requests"]))'; }

start_text_app "She go to school every day."

# A slow model: the answer comes after three seconds.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "delayMs": 3000}'
xdotool key --clearmodifiers ctrl+shift+c
wait_for 20 bash -c "curl -sf '$llm/_control/requests' | grep -q json_object" || fail "the JSON-mode request never came"

only_the_local_server "the correction"

wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" || fail "the selection was not replaced: $(cat "$data/text.out")"
[ "$(db "SELECT model FROM llm_requests WHERE status = 'success'")" = "llama3.2:latest" ] || fail "the journal does not name the local model"
formats=$(requests | python3 -c 'import json,sys; print(" ".join(r["body"]["response_format"]["type"] for r in json.load(sys.stdin)["requests"] if r["route"] == "local"))')
[ "$formats" = "json_schema json_object" ] || fail "expected one refused schema then JSON mode, got: $formats"
routes=$(requests | python3 -c 'import json,sys; print(" ".join(sorted({r["route"] for r in json.load(sys.stdin)["requests"]})))')
[ "$routes" = "local" ] || fail "requests went to other routes: $routes"
requests | python3 -c 'import json,sys; sys.exit(any(r["authorization"] for r in json.load(sys.stdin)["requests"]))' ||
  fail "a key was sent to a server that needs none"
stop $textPid
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the popup"

# A look-up, as slowly: the same one server, and the popup explains the phrase.
sent=$(request_count)
start_text_app "I will take a nap after lunch" 7 17
script_reply '{"content": {"operation": "lookup", "selection": "take a nap", "reply": "To sleep for a short time.", "translation": "вздремнуть", "variants": [], "practiceCandidates": []}, "delayMs": 3000}'
xdotool key --clearmodifiers ctrl+shift+e
wait_for 20 bash -c "[ \$(curl -sf '$llm/_control/requests' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)[\"requests\"]))') -gt $sent ]" ||
  fail "the look-up request never came"
only_the_local_server "the look-up"
wait_for 30 popup_visible || fail "the look-up popup is not shown"
stop $textPid
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the look-up popup"

# Escape stops a correction the slow model is still working on: nothing pasted, no error.
script_reply '{"content": {"perceived": "", "corrected": "We was late.", "errors": [], "confidence": 0.9, "suggestions": []}, "delayMs": 60000}'
sent=$(request_count)
start_text_app "We was late."
before=$(wc -l <"$app_log")
xdotool key --clearmodifiers ctrl+shift+c
wait_for 20 bash -c "[ \$(curl -sf '$llm/_control/requests' | python3 -c 'import json,sys; print(len(json.load(sys.stdin)[\"requests\"]))') -gt $sent ]" ||
  fail "the slow request never came"
xdotool key Escape
wait_for 5 bash -c "tail -n +$before '$app_log' | grep -q 'request aborted: stopped'" || fail "Escape did not stop the slow correction"
wait_for 5 bash -c "tail -n +$before '$app_log' | grep -q 'status → idle'" || fail "the tray did not return to idle"
tail -n +"$before" "$app_log" | grep -q 'status → error' && fail "a stop was reported as an error"
grep -q '^TEXT ' "$data/text.out" && fail "text was pasted after a stop"
stop $textPid

# The server stops: nothing pasted, the error shown.
kill "${pids[0]}"
before=$(wc -l <"$app_log")
start_text_app "They was happy."
xdotool key --clearmodifiers ctrl+shift+c
wait_for 30 bash -c "tail -n +$before '$app_log' | grep -q 'status → error'" || fail "the stopped server was not reported"
grep -q '^TEXT ' "$data/text.out" && fail "text was pasted without a server"
echo "desktop correction with a model on this computer: ok"
