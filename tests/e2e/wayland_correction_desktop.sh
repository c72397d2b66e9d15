#!/usr/bin/env bash
# The main job end to end on a Wayland desktop (headless sway): a sentence selected in a Wayland-native GTK
# window, the hotkey pressed through the compositor's binding, the sentence replaced by its correction, the popup
# shown (under XWayland) without the text window losing the focus, the clipboard as it was, and the rows stored.
# Once through accessibility, once through the copy fallback with a window that exposes no accessibility.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

start_model_service
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+c exec $app --data-dir $app_data action correct"
start_wayland_session
start_app_on_wayland en
grep -q 'session: wayland (WAYLAND_DISPLAY=wayland-1' "$app_log" || fail "the Wayland session was not detected"
grep -q 'compositor offers data control: yes, virtual keyboard: yes' "$app_log" || fail "protocols not found"

# What the user had on the clipboard.
as_user_exec wl-copy --foreground "precious clipboard" >/dev/null 2>&1 &
pids+=($!)
clipboard() { as_user wl-paste -n 2>/dev/null; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
primary_is() { [ "$(as_user wl-paste --primary -n 2>/dev/null)" = "$1" ]; }
wait_for 5 clipboard_is 'precious clipboard' || fail "clipboard not set"

# Opens a GTK window with TEXT (extra environment first, then an application id), its output in $data/text.out.
open_text() {
  local text=$1 env=() id=()
  shift
  for a in "$@"; do case "$a" in *=*) env+=("$a") ;; *) id=("$a") ;; esac; done
  as_user_exec "${env[@]}" GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "$text" "${id[@]}" >"$data/text.out" 2>&1 &
  textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"
}
# Runs one correction of TEXT in such a window through the compositor's binding.
correct() {
  open_text "$@"
  as_user wtype -M ctrl -M shift c -m shift -m ctrl
}

# 1. Through accessibility.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "usage": {"prompt": 120, "completion": 40}, "cost": 0.0002}'
correct "She go to school every day."
wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" ||
  fail "the selection was not replaced: $(cat "$data/text.out") $(sway_windows)"
grep -q 'AX read OK' "$app_log" || fail "the accessibility path was not taken"
wait_for 10 popup_shown || fail "the popup is not shown: $(sway_windows)"
# At the top-right of the 1280×800 output, a margin away from its edges.
read -r x y <<<"$(popup_shown)"
[ $((x + 400)) -ge 1240 ] && [ $((x + 400)) -lt 1280 ] && [ "$y" -lt 40 ] || fail "the popup is at $x,$y"
text_focused || fail "the popup took the focus: $(sway_windows)"
wait_for 5 clipboard_is 'precious clipboard' || fail "clipboard not restored: $(clipboard)"
[ "$(db "SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'")" = 1 ] ||
  fail "the correction is not stored"
[ "$(db "SELECT count(*) FROM correction_errors WHERE fixed_fragment = 'goes' AND category = 'grammar'")" = 1 ] ||
  fail "the mistake is not stored"
[ "$(db "SELECT count(*) FROM llm_requests WHERE status = 'success'")" -ge 1 ] || fail "no journal row"
stop $textPid

# 2. A window without accessibility: the copy fallback through the virtual keyboard.
script_reply '{"content": {"perceived": "", "corrected": "They were happy to see us.", "errors": [{"original": "was", "fixed": "were", "category": "grammar", "explanation": "Plural subject."}], "confidence": 0.9, "suggestions": []}, "usage": {"prompt": 100, "completion": 30}, "cost": 0.0001}'
correct "They was happy to see us." NO_AT_BRIDGE=1
wait_for 30 grep -q '^TEXT They were happy to see us\.$' "$data/text.out" ||
  fail "the copied selection was not replaced: $(cat "$data/text.out")"
grep -q 'AX read failed, trying clipboard' "$app_log" || fail "the copy fallback was not taken"
requests_mention 'They was happy to see us' || fail "the model never saw the copied text"
wait_for 5 clipboard_is 'precious clipboard' || fail "clipboard not restored after the copy: $(clipboard)"
# The restores waited for the window's fetch of the text, which the compositor forwards, not for their bound.
grep -q 'the pasted text was not fetched in time' "$app_log" && fail "a paste's fetch went unnoticed"
[ "$(db "SELECT count(*) FROM corrections")" = 2 ] || fail "the second correction is not stored"
text_focused || fail "the text window lost the focus: $(sway_windows)"
stop $textPid

# 3. A terminal (known by its application id): its highlighted text is read without a keystroke, and the
# correction stays in the popup instead of being typed into the shell.
script_reply '{"content": {"perceived": "", "corrected": "He has two cats.", "errors": [{"original": "have", "fixed": "has", "category": "grammar", "explanation": "Third person."}], "confidence": 0.9, "suggestions": []}, "usage": {"prompt": 90, "completion": 20}, "cost": 0.0001}'
open_text "He have two cats." foot
# The highlight reaches the primary selection a moment after the window has the focus.
wait_for 5 primary_is 'He have two cats.' || fail "nothing highlighted in the terminal"
# The action the binding runs, run directly: a key pressed through wtype plugs in a new keyboard, which gives
# the window the focus again, and GTK moves the cursor on that, dropping the highlight while the app reads it.
as_user "$app" --data-dir "$app_data" action correct
wait_for 30 grep -q 'terminal focused (foot): no copy or paste keystrokes' "$app_log" || fail "the terminal was not recognised"
wait_for 30 bash -c "[ \$(grep -c 'popup shown' '$app_log') -ge 3 ]" || fail "the popup is not shown for the terminal"
requests_mention 'He have two cats' || fail "the model never saw the highlighted text"
grep -q '^TEXT ' "$data/text.out" && fail "text was typed into the terminal"
wait_for 5 clipboard_is 'precious clipboard' || fail "the clipboard changed: $(clipboard)"
stop $textPid
# The compositor drops the closed window's highlight from the primary selection; until it has, the next terminal
# would seem to have it highlighted.
wait_for 10 primary_is '' || fail "the closed terminal's highlight is still the primary selection"

# 4. A terminal with nothing highlighted: its copy key, Control+Shift+C, through the virtual keyboard. While the
# compositor binds that very key to the correction, it takes our key for the hotkey: the action that comes back
# is ignored (no loop) and nothing reaches the terminal.
open_text "We was late." COPY_KEY=1 foot
seen=$(wc -l <"$app_log")
as_user "$app" --data-dir "$app_data" action correct
wait_for 30 log_since $seen 'no text selected, skipping' || fail "the terminal flow did not end"
log_since $seen 'trying the terminal.s Ctrl+Shift+C' || fail "the copy key was not tried"
wait_for 10 log_since $seen 'ignored a hotkey action right after our own Ctrl+Shift+C' || fail "our own key came back as a hotkey"
[ "$(grep -c 'flow started' "$app_log")" = 4 ] || fail "our own key started another flow"
grep -q '^COPIED' "$data/text.out" && fail "the compositor let the bound key through"
# Unbound, the key reaches the terminal, which copies; the correction stays in the popup.
as_user swaymsg unbindsym Ctrl+Shift+c >/dev/null
script_reply '{"content": {"perceived": "", "corrected": "We were late.", "errors": [{"original": "was", "fixed": "were", "category": "grammar", "explanation": "Plural subject."}], "confidence": 0.9, "suggestions": []}, "usage": {"prompt": 90, "completion": 20}, "cost": 0.0001}'
seen=$(wc -l <"$app_log")
as_user "$app" --data-dir "$app_data" action correct
wait_for 30 log_since $seen 'popup shown' || fail "the popup is not shown for the terminal's copy"
grep -q '^COPIED' "$data/text.out" || fail "the terminal did not get its copy key"
requests_mention 'We was late' || fail "the model never saw the copied text"
grep -q '^TEXT ' "$data/text.out" && fail "text was typed into the terminal"
wait_for 5 clipboard_is 'precious clipboard' || fail "clipboard not restored after the terminal's copy: $(clipboard)"
echo "wayland desktop correction: ok"
