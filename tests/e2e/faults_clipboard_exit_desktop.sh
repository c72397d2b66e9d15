#!/usr/bin/env bash
# The user's clipboard survives the application: after a correction gave it back, the application ends (SIGTERM,
# SIGINT — the same exit as Quit) and another client still reads what the user had. Without a clipboard manager a
# small keeper process serves it and ends as soon as someone else copies; with one, the manager has it and no
# keeper is started.
set -euo pipefail
app=$1
bin=$(dirname "$app")
. "$(dirname "$0")/desktop_lib.sh"

start_model_service
store_api_key
start_app_with_profile en
alive() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
export -f alive clipboard_is

# One correction, then the app is ended with SIG; the user's clipboard is still there afterwards.
correct_then_end() {
  local sig=$1 words=$2
  echo -n "$words" | xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
  pids+=($!)
  wait_for 5 clipboard_is "$words" || fail "clipboard not set"
  script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}}'
  "$bin/lumetra_x11_text_app" edit "She go to school every day." >"$data/text.out" 2>&1 &
  local textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^WINDOW ' "$data/text.out" || fail "text application did not start"
  local win
  win=$(sed -n 's/^WINDOW //p' "$data/text.out" | head -1)
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  wait_for 5 bash -c "[ \"\$(xdotool getwindowfocus)\" = '$win' ]" || fail "text application has no focus"
  local before
  before=$(grep -c 'clipboard restored after paste' "$app_log" || true)
  xdotool key --clearmodifiers ctrl+shift+c
  wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" || fail "the selection was not replaced"
  wait_for 10 bash -c "[ \$(grep -c 'clipboard restored after paste' '$app_log') -gt $before ]" || fail "the clipboard was not restored"
  wait_for 5 clipboard_is "$words" || fail "clipboard not restored: $(xclip -o -selection clipboard 2>&1)"
  kill $textPid 2>/dev/null || true
  kill -s "$sig" $appPid
  timeout 20 tail --pid=$appPid -f /dev/null || fail "SIG$sig did not end the app"
  clipboard_is "$words" || fail "after SIG$sig the clipboard is $(xclip -o -selection clipboard 2>&1)"
}

restart_app() {
  local runs
  runs=$(grep -c 'tray icon initialized' "$app_log")
  "$app" --data-dir "$data" --endpoints "$data/endpoints.json" >>"$data/app.out" 2>&1 &
  appPid=$!
  pids+=($appPid)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$app_log') -gt $runs ]" || fail "app did not restart"
}

# 1. No clipboard manager: the keeper serves it until another client copies.
correct_then_end TERM "the user's own words"
keeper=$(sed -n 's/.*clipboard kept by process \([0-9]*\) after exit.*/\1/p' "$app_log" | tail -1)
[ -n "$keeper" ] || fail "no keeper was started"
pids+=($keeper)
alive "$keeper" || fail "the keeper is not running"
[ "$(xclip -o -selection clipboard -t TARGETS | grep -c UTF8_STRING)" = 1 ] || fail "the keeper offers no text"
echo -n "copied later" | xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
pids+=($!)
wait_for 10 bash -c "! alive $keeper" || fail "the keeper still runs after another copy"
clipboard_is "copied later" || fail "the later copy is not on the clipboard"

# 2. A clipboard manager runs: it takes the clipboard at exit, no keeper is started.
"$bin/lumetra_x11_clipboard_manager" save >"$data/manager.out" 2>&1 &
manager=$!
pids+=($manager)
wait_for 10 grep -q '^READY' "$data/manager.out" || fail "the clipboard manager did not start"
restart_app
kept=$(grep -c 'clipboard kept by process' "$app_log")
correct_then_end INT "what the user copied before"
grep -q '^SAVED.*UTF8_STRING' "$data/manager.out" || fail "the manager saved nothing: $(cat "$data/manager.out")"
grep -q 'clipboard handed to the clipboard manager' "$app_log" || fail "the handover was not logged"
[ "$(grep -c 'clipboard kept by process' "$app_log")" = "$kept" ] || fail "a keeper was started although a manager runs"
echo "clipboard after exit: ok"
