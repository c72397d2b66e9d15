#!/usr/bin/env bash
# The main job end to end on a real X11 desktop: a sentence selected in another application, the hotkey pressed,
# the sentence replaced by its correction, the popup shown without taking focus, the clipboard as it was, and the
# correction and the request journal in the database. Then a text without mistakes, a model error (told in the
# popup where no notification service runs), an application that fetches the paste late, a GTK editor read through
# accessibility and a reply out of all proportion.
set -euo pipefail
app=$1
bin=$(dirname "$app")
. "$(dirname "$0")/desktop_lib.sh"

start_model_service
store_api_key
# A profile: English, B1.
start_app_with_profile en

# What the user had on the clipboard.
echo -n "precious clipboard" | xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
pids+=($!)
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = 'precious clipboard' ]" || fail "clipboard not set"

# Runs one correction of TEXT in the text application (started with the mode in $mode, "edit" unless set); leaves
# its output in $data/text.out.
correct() {
  "$bin/lumetra_x11_text_app" ${mode:-edit} "$1" >"$data/text.out" 2>&1 &
  textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^WINDOW ' "$data/text.out" || fail "text application did not start"
  win=$(sed -n 's/^WINDOW //p' "$data/text.out" | head -1)
  focus_window "$win" || fail "text application has no focus"
  xdotool key --clearmodifiers ctrl+shift+c
}

# The popup's first frame after a show is painted at the size the panel keeps for its card: a card that came
# while the panel was hidden (its page loaded) has already set its height. $1: the log's first line to look at.
first_frame_at_final_size() {
  wait_for 5 bash -c "tail -n +$1 '$data/logs/Lumetra.log' | grep -q 'first frame painted at'" ||
    fail "the popup's first frame was not logged"
  local painted now
  painted=$(tail -n +"$1" "$data/logs/Lumetra.log" | grep 'first frame painted at' | head -1 | sed -n 's/.*, panel \([0-9]*x[0-9]*\)$/\1/p')
  now=$(xdotool getwindowgeometry "$(popup_visible)" | sed -n 's/.*Geometry: //p')
  [ -n "$painted" ] && [ "$painted" = "$now" ] || fail "the popup's first frame was ${painted:-?}, the panel is $now"
}

# 1. A sentence with a mistake.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": ["She attends school every day."]}, "usage": {"prompt": 120, "completion": 40}, "cost": 0.0002}'
correct "She go to school every day."
wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" || fail "the selection was not replaced: $(cat "$data/text.out")"
wait_for 10 popup_visible || fail "the popup is not shown"
[ "$(xdotool getwindowfocus)" = "$win" ] || fail "the popup took the focus"
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = 'precious clipboard' ]" || fail "clipboard not restored: $(xclip -o -selection clipboard)"
# The restore waited for the application's fetch of the text, not for its bound.
grep -q 'the pasted text was not fetched in time' "$app_log" && fail "the paste's fetch went unnoticed"
[ "$(db "SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'")" = 1 ] || fail "the correction is not stored"
[ "$(db "SELECT count(*) FROM correction_errors WHERE fixed_fragment = 'goes' AND category = 'grammar'")" = 1 ] || fail "the mistake is not stored"
[ "$(db "SELECT count(*) FROM llm_requests WHERE status = 'success'")" -ge 1 ] || fail "no journal row"
requests_mention 'She go to school every day' || fail "the model never saw the text"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-correction.png" 2>/dev/null || true
stop $textPid
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the popup"

# 2. A text without mistakes: pasted as it is, nothing stored, the popup says it looks good.
script_reply '{"content": {"perceived": "", "corrected": "We read a good book yesterday.", "errors": [], "confidence": 0.97, "suggestions": []}}'
logged=$(($(wc -l <"$data/logs/Lumetra.log") + 1))
correct "We read a good book yesterday."
wait_for 10 popup_visible || fail "the popup is not shown for a text without mistakes"
# A shorter card than the first one's: the panel is not first shown at the earlier card's height.
first_frame_at_final_size "$logged"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "a text without mistakes was stored"
stop $textPid
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the popup of a text without mistakes"

# 3. A model error: nothing pasted, nothing stored, the error reported.
script_reply '{"status": 401, "error": {"code": 401, "message": "No auth credentials found"}}'
before=$(wc -l <"$data/logs/Lumetra.log")
correct "They was happy to see us again."
# The flow has ended once the tray shows the error: nothing may have been pasted or stored by then.
wait_for 30 bash -c "tail -n +$before '$data/logs/Lumetra.log' | grep -q 'status → error'" || fail "the model error was not reported"
grep -q '^TEXT ' "$data/text.out" && fail "text was pasted after a model error"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "a failed correction was stored"
# No notification service runs here: the error is told in the popup, which keeps the focus where it was and
# closes by itself as a notification would.
wait_for 10 popup_visible || fail "the model error reached nobody"
[ "$(xdotool getwindowfocus)" = "$win" ] || fail "the notice took the focus"
grep -q 'notifications are unavailable' "$data/logs/Lumetra.log" || fail "the log does not say notifications are unavailable"
wait_for 20 popup_hidden || fail "the notice did not close by itself"
stop $textPid

# 4. An application that asks for the clipboard's formats first and for the text 80 ms later: it still gets the
# correction, and the user their clipboard.
script_reply '{"content": {"perceived": "", "corrected": "He goes to work by bus.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.9, "suggestions": []}}'
mode="edit-lazy 80" correct "He go to work by bus."
wait_for 30 grep -q '^TEXT He goes to work by bus\.$' "$data/text.out" || fail "the late reader did not get the correction: $(cat "$data/text.out")"
wait_for 10 popup_visible || fail "the popup is not shown after a paste fetched late"
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = 'precious clipboard' ]" || fail "clipboard not restored after a late fetch: $(xclip -o -selection clipboard)"
stop $textPid
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the popup after a late fetch"

# 5. A GTK editor: its selection is read through accessibility, without a copy keystroke, and the paste replaces it.
script_reply '{"content": {"perceived": "", "corrected": "They were happy.", "errors": [{"original": "was", "fixed": "were", "category": "grammar", "explanation": "Plural subject."}], "confidence": 0.9, "suggestions": []}}'
logged=$(($(wc -l <"$app_log") + 1))
zenity --entry --title lumetra-gtk-editor --entry-text "They was happy." >"$data/gtk.out" 2>/dev/null &
gtkPid=$!
pids+=($gtkPid)
wait_for 20 xdotool search --onlyvisible --name lumetra-gtk-editor || fail "the GTK editor did not start"
gtkWin=$(xdotool search --onlyvisible --name lumetra-gtk-editor | head -1)
focus_window "$gtkWin" || fail "the GTK editor has no focus"
# Its accessible objects are registered with the bus once the entry has the focus; the entry's text is selected.
wait_for 20 /usr/bin/python3 "$root/tests/e2e/accessible_focus.py" || fail "the GTK editor's entry is not on the accessibility bus"
xdotool key --clearmodifiers ctrl+a
xdotool key --clearmodifiers ctrl+shift+c
wait_for 30 bash -c "tail -n +$logged '$app_log' | grep -q 'AX read OK'" || fail "the GTK editor's selection was not read through accessibility"
wait_for 10 popup_visible || fail "the popup is not shown for the GTK editor"
tail -n +"$logged" "$app_log" | grep -q 'clipboard restored after read' && fail "a copy keystroke was sent to the GTK editor"
[ "$(xdotool getwindowfocus)" = "$gtkWin" ] || fail "the popup took the focus from the GTK editor"
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = 'precious clipboard' ]" || fail "clipboard not restored after the GTK paste: $(xclip -o -selection clipboard)"
grep -q 'the pasted text was not fetched in time' "$app_log" && fail "a paste's fetch went unnoticed"
xdotool key Escape
wait_for 5 popup_hidden || fail "Escape did not close the popup over the GTK editor"
xdotool windowactivate --sync "$gtkWin" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
wait_for 10 grep -q . "$data/gtk.out" || fail "the GTK editor did not close"
[ "$(cat "$data/gtk.out")" = "They were happy." ] || fail "the GTK editor holds '$(cat "$data/gtk.out")'"

# 6. A reply out of all proportion (1 MB for a short selection), twice: nothing pasted, nothing stored, the
# validation error told, and never the earlier card shown as this run's.
python3 -c 'import json; r = {"content": {"perceived": "", "corrected": "a" * (1 << 20), "errors": [], "confidence": 0.9, "suggestions": []}}; print(json.dumps({"replies": [r, r]}))' >"$data/huge.json"
curl -sf -X POST "$llm/_control/script" -H 'Content-Type: application/json' -d @"$data/huge.json" >/dev/null
before=$(wc -l <"$data/logs/Lumetra.log")
stored=$(db "SELECT count(*) FROM corrections")
request_count() { requests | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["requests"]))'; }
asked=$(request_count)
correct "Them was glad to see us again."
told() { tail -n +"$before" "$data/logs/Lumetra.log" | sed -n '/input validation failed: structured_output_failed/,$p' | grep -q 'notice shown in the popup'; }
export -f told; export before data
wait_for 30 told || fail "the invalid reply was not told"
wait_for 10 popup_visible || fail "the notice is not shown"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-correction-out-of-proportion.png" 2>/dev/null || true
grep -q '^TEXT ' "$data/text.out" && fail "a reply out of all proportion was pasted"
[ "$(db "SELECT count(*) FROM corrections")" = "$stored" ] || fail "a reply out of all proportion was stored"
tail -n +"$before" "$data/logs/Lumetra.log" | grep -q 'popup shown' && fail "a correction card was shown for it"
[ $(($(request_count) - asked)) = 2 ] || fail "not exactly one corrective retry: $(($(request_count) - asked)) requests"
echo "desktop correction: ok"
