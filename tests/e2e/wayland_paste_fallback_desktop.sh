#!/usr/bin/env bash
# A Wayland desktop that takes no synthetic keystrokes and has no XWayland (headless sway without XWayland, its
# virtual keyboard hidden from the app): the correction replaces the selection through accessibility where the
# focused element offers editable text; where it does not, the user is told that it could not be pasted. Without
# XWayland the popup's card comes as a notification. The clipboard is never touched.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

start_model_service
WAYLAND_TEST_XWAYLAND=disable
start_wayland_session
app_env=(LUMETRA_WAYLAND_HIDDEN_PROTOCOLS=zwp_virtual_keyboard_manager_v1)
start_app_on_wayland en
# The seat's keyboard: headless sway has none but the virtual ones (the app's own is hidden from it here), and a
# window gets no focus on a seat without a keyboard.
as_user_exec wtype -s 600000 >/dev/null 2>&1 &
pids+=($!)
as_user_exec wl-copy --foreground "precious clipboard" >/dev/null 2>&1 &
pids+=($!)
clipboard_is() { [ "$(as_user wl-paste -n 2>/dev/null)" = "$1" ]; }
wait_for 5 clipboard_is 'precious clipboard' || fail "clipboard not set"
grep -q 'virtual keyboard: no' "$app_log" || fail "the missing virtual keyboard was not seen"
grep -q 'XWayland absent' "$app_log" || fail "XWayland was not found missing"
grep -q "no XWayland: the popup's cards are shown as notifications" "$app_log" || fail "no notification popup"

as_user_exec dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" >"$data/notify.out" 2>&1 &
pids+=($!)
wait_for 10 test -s "$data/notify.out" || fail "no bus monitor"
notified() { grep -q "$1" "$data/notify.out"; }

# Runs one correction of the text in a GTK window (extra environment first) started by `lumetra action correct`.
correct() {
  local text=$1
  shift
  as_user_exec "$@" GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "$text" >"$data/text.out" 2>&1 &
  textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out") $(sway_windows)"
  wait_for 20 as_user /usr/bin/python3 "$here/accessible_focus.py" || fail "the text window is not on the accessibility bus"
  seen=$(wc -l <"$app_log")
  as_user "$app" --data-dir "$app_data" action correct
  wait_for 30 bash -c "tail -n +$((seen + 1)) '$app_log' | grep -q 'flow complete'" || fail "the flow did not complete"
}

# 1. An editable field: the selection is replaced through accessibility; the card's summary is a notification.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "usage": {"prompt": 120, "completion": 40}, "cost": 0.0002}'
correct "She go to school every day."
wait_for 10 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" ||
  fail "the selection was not replaced: $(cat "$data/text.out")"
grep -q 'selection replaced through accessibility' "$app_log" || fail "not replaced through accessibility"
wait_for 10 notified 'She goes to school every day' || fail "no notification with the card: $(cat "$data/notify.out")"
notified 'go → goes' || fail "the notification does not carry the change: $(cat "$data/notify.out")"
notified 'could not be pasted' && fail "the pasted correction was said not to be pasted"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "the correction is not stored"
stop $textPid

# 2. A selectable label, readable but not editable: nothing is pasted, the user is told, and the card still comes.
script_reply '{"content": {"perceived": "", "corrected": "They were happy to see us.", "errors": [{"original": "was", "fixed": "were", "category": "grammar", "explanation": "Plural subject."}], "confidence": 0.9, "suggestions": []}, "usage": {"prompt": 100, "completion": 30}, "cost": 0.0001}'
correct "They was happy to see us." TEXT_WIDGET=label
grep -q 'AX read OK' "$app_log" || fail "the label was not read through accessibility"
grep -q 'no keystrokes on this desktop and no editable text' "$app_log" || fail "the missing editable text was not seen"
wait_for 10 notified 'The correction could not be pasted on this desktop.' || fail "the user was not told: $(cat "$data/notify.out")"
wait_for 10 notified 'They were happy to see us' || fail "no notification with the card: $(cat "$data/notify.out")"
[ "$(db "SELECT count(*) FROM corrections")" = 2 ] || fail "the second correction is not stored"
clipboard_is 'precious clipboard' || fail "the clipboard changed"
echo "wayland paste fallback: ok"
