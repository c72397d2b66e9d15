#!/usr/bin/env bash
# The user's clipboard survives the application: after a correction gave it back, the application ends (SIGTERM,
# SIGINT, or Quit chosen in the tray's menu) and another client still reads what the user had. Without a clipboard
# manager a small keeper process serves it and ends as soon as someone else copies; with one, the manager has it
# and no keeper is started.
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

# Quit from the tray as the user does it: a right click on the icon docked in the tray host opens its menu, whose
# last item is Quit. A tray icon is the app's only small window; the menu is the one that appears after the click.
small_windows() { for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
  [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -le 100 ] && echo "$w"; done; true; }
menu_open() { [ "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -cvxF "$2")" -gt "$3" ]; }
export -f menu_open
quit_from_tray() {
  local icon others
  wait_for 10 bash -c "[ -n \"\$(xdotool search --onlyvisible --pid $appPid 2>/dev/null)\" ]" || fail "no window of the app"
  icon=$(small_windows $appPid | head -1)
  [ -n "$icon" ] || fail "no tray icon docked"
  others=$(xdotool search --onlyvisible --pid $appPid 2>/dev/null | grep -cvxF "$icon" || true)
  xdotool mousemove --window "$icon" 4 4 click 3
  wait_for 10 menu_open $appPid "$icon" "$others" || fail "the tray menu did not open"
  xdotool key Up Return
}

# One correction, then the app is ended by HOW (a signal's name, or tray); the user's clipboard is still there
# afterwards.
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
  # Asked again until it holds: a window mapped while the last app's windows go away may not get it at once.
  focus_window "$win" || fail "text application has no focus"
  local before
  before=$(grep -c 'clipboard restored after paste' "$app_log" || true)
  xdotool key --clearmodifiers ctrl+shift+c
  wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" || fail "the selection was not replaced"
  wait_for 10 bash -c "[ \$(grep -c 'clipboard restored after paste' '$app_log') -gt $before ]" || fail "the clipboard was not restored"
  wait_for 5 clipboard_is "$words" || fail "clipboard not restored: $(xclip -o -selection clipboard 2>&1)"
  stop $textPid
  local quits
  quits=$(grep -c 'termination signal: quitting' "$app_log" || true)
  if [ "$sig" = tray ]; then quit_from_tray; else kill -s "$sig" $appPid; fi
  timeout 20 tail --pid=$appPid -f /dev/null || fail "$sig did not end the app"
  local status=0
  wait $appPid || status=$?
  [ "$status" = 0 ] || fail "$sig ended the app with status $status"
  if [ "$sig" = tray ]; then
    [ "$(grep -c 'termination signal: quitting' "$app_log" || true)" = "$quits" ] || fail "the app was ended by a signal, not by Quit"
  fi
  clipboard_is "$words" || fail "after $sig the clipboard is $(xclip -o -selection clipboard 2>&1)"
}

restart_app() {
  local runs
  runs=$(grep -c 'tray icon initialized' "$app_log")
  "$app" --data-dir "$data" --endpoints "$data/endpoints.json" >>"$data/app.out" 2>&1 &
  appPid=$!
  pids+=($appPid)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$app_log') -gt $runs ]" || fail "app did not restart"
}

# No clipboard manager: the keeper serves it until another client copies.
kept_without_manager() {
  local keeper
  keeper=$(sed -n 's/.*clipboard kept by process \([0-9]*\) after exit.*/\1/p' "$app_log" | tail -1)
  [ -n "$keeper" ] || fail "no keeper was started after $1"
  pids+=($keeper)
  alive "$keeper" || fail "the keeper is not running after $1"
  [ "$(xclip -o -selection clipboard -t TARGETS | grep -c UTF8_STRING)" = 1 ] || fail "the keeper offers no text after $1"
  echo -n "copied later" | xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 bash -c "! alive $keeper" || fail "the keeper still runs after another copy ($1)"
  clipboard_is "copied later" || fail "the later copy is not on the clipboard ($1)"
}
# A clipboard manager runs: it took the clipboard at exit, no keeper was started.
saved_by_manager() {
  [ "$(grep -c '^SAVED.*UTF8_STRING' "$data/manager.out")" -gt "$2" ] || fail "the manager saved nothing after $1: $(cat "$data/manager.out")"
  [ "$(grep -c 'clipboard handed to the clipboard manager' "$app_log")" -gt "$3" ] || fail "the handover after $1 was not logged"
  [ "$(grep -c 'clipboard kept by process' "$app_log")" = "$4" ] || fail "a keeper was started after $1 although a manager runs"
}

# 1. No clipboard manager, SIGTERM; then Quit from the tray.
correct_then_end TERM "the user's own words"
kept_without_manager TERM
restart_app
correct_then_end tray "words the user copied"
kept_without_manager "Quit"

# 2. A clipboard manager, SIGINT; then Quit from the tray.
"$bin/lumetra_x11_clipboard_manager" save >"$data/manager.out" 2>&1 &
manager=$!
pids+=($manager)
wait_for 10 grep -q '^READY' "$data/manager.out" || fail "the clipboard manager did not start"
for how in INT tray; do
  restart_app
  kept=$(grep -c 'clipboard kept by process' "$app_log")
  saved=$(grep -c '^SAVED.*UTF8_STRING' "$data/manager.out" || true)
  handed=$(grep -c 'clipboard handed to the clipboard manager' "$app_log" || true)
  correct_then_end $how "what the user copied before ($how)"
  saved_by_manager $how "$saved" "$handed" "$kept"
done
echo "clipboard after exit: ok"
