#!/usr/bin/env bash
# The hotkeys through the desktop's shortcut portal (the emulator in testing/portal/ on the session's bus) on a
# headless sway: the app binds both actions with their descriptions and current keys, the portal's Activated /
# Deactivated signals run a correction end to end like a pressed hotkey, and the popup's close button still
# hides it (no global Escape is taken on Wayland). Then a portal that refuses the binding: the app says the
# compositor binds the hotkeys, and the compositor's `lumetra action correct` still works.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"
portal_script=$(cd "$here/../.." && pwd)/testing/portal/portal.py

start_portal() {
  as_user_exec /usr/bin/python3 "$portal_script" "$@" >"$data/portal.out" 2>&1 &
  portalPid=$!
  pids+=($portalPid)
  wait_for 10 grep -q READY "$data/portal.out" || fail "the portal emulator did not start: $(cat "$data/portal.out")"
}
portal_control() {
  as_user dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop /dev/lumetra/test/portal \
    "dev.lumetra.test.PortalControl.$1" ${2:+"string:$2"}
}

start_model_service
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+r exec $app --data-dir $app_data action correct"
start_wayland_session
start_portal
start_app_on_wayland en
wait_for 20 grep -q 'hotkeys bound through the desktop shortcut portal: correct CommandOrControl+Shift+C, lookup CommandOrControl+Shift+E' "$app_log" ||
  fail "the hotkeys were not bound through the portal"
# The running instance's binding, as the portal received it.
portal_control Bindings | python3 -c '
import json, sys
last = json.loads(sys.stdin.read())[-1]
assert not last["closed"], last
assert last["shortcuts"] == [
    {"id": "correct", "description": "Lumetra: correct the selected text", "preferred_trigger": "CTRL+SHIFT+c"},
    {"id": "lookup", "description": "Lumetra: explain the selected words", "preferred_trigger": "CTRL+SHIFT+e"},
], last["shortcuts"]' || fail "the portal got other shortcuts: $(portal_control Bindings)"

# A sentence selected in a Wayland-native window; the desktop reports the correction hotkey pressed and released.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "usage": {"prompt": 120, "completion": 40}, "cost": 0.0002}'
as_user_exec GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "She go to school every day." >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"
[ "$(portal_control Activate correct | tr -d ' ')" = "uint321" ] || fail "the portal has no session to activate"
portal_control Deactivate correct >/dev/null
wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" ||
  fail "the selection was not replaced: $(cat "$data/text.out")"
[ "$(db "SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'")" = 1 ] ||
  fail "the correction is not stored"

# The popup (an XWayland window 400 wide): its close button, at the right end of its header, hides it.
popup_window() {
  local w
  for w in $(as_user xdotool search --onlyvisible --name '^Lumetra' 2>/dev/null); do
    case "$(as_user xdotool getwindowgeometry "$w")" in *"Geometry: 400x"[0-9]*) echo "$w"; return 0 ;; esac
  done
  return 1
}
popup_gone() { ! popup_window; }
wait_for 10 popup_window || fail "the popup is not shown: $(sway_windows)"
sway_windows | grep -q "^1 xdg_shell .* $textPid " || fail "the popup took the focus: $(sway_windows)"
grep -q 'failed to register Escape' "$app_log" && fail "the popup's Escape was refused"
popup=$(popup_window)
wait_for 10 grep -q '\[popup\] first frame painted' "$app_log" || fail "the popup was never painted"
# On a loaded machine the card may still be laid out under the first click (XWayland delivers it to a page
# that has not drawn its header yet): the click is repeated while the popup stays.
close_popup() {
  for _ in 1 2 3; do
    as_user xdotool mousemove --window "$popup" 376 24 click 1
    wait_for 3 popup_gone && return 0
  done
  return 1
}
close_popup || fail "the close button did not hide the popup"
kill $textPid

# A portal that refuses: the compositor's binding takes over.
kill "$appPid"
wait "$appPid" 2>/dev/null || true
kill "$portalPid"
wait "$portalPid" 2>/dev/null || true
start_portal --refuse 1
before=$(wc -l <"$app_log")
as_user_exec "$app" --data-dir "$app_data" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
wait_for 20 bash -c "tail -n +$before '$app_log' | grep -q 'the desktop shortcut portal did not bind the hotkeys (BindShortcuts: the user cancelled (response 1)): the compositor binds them'" ||
  fail "the refusal was not seen"
script_reply '{"content": {"perceived": "", "corrected": "They were happy.", "errors": [{"original": "was", "fixed": "were", "category": "grammar", "explanation": "Plural subject."}], "confidence": 0.9, "suggestions": []}, "usage": {"prompt": 100, "completion": 30}, "cost": 0.0001}'
as_user_exec GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "They was happy." >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"
[ "$(portal_control Activate correct | tr -d ' ')" = "uint320" ] || fail "a refused portal still had our shortcuts"
as_user wtype -M ctrl -M shift r -m shift -m ctrl
wait_for 30 grep -q '^TEXT They were happy\.$' "$data/text.out" || fail "the compositor's binding did not correct: $(cat "$data/text.out")"
echo "wayland portal hotkeys: ok"
