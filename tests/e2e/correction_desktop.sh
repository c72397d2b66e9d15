#!/usr/bin/env bash
# The main job end to end on a real X11 desktop: a sentence selected in another application, the hotkey pressed,
# the sentence replaced by its correction, the popup shown without taking focus, the clipboard as it was, and the
# correction and the request journal in the database. Then a text without mistakes, a model error and a reply out
# of all proportion, told in the popup where no notification service runs.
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

# Runs one correction of TEXT in the text application; leaves its output in $data/text.out.
correct() {
  "$bin/lumetra_x11_text_app" edit "$1" >"$data/text.out" 2>&1 &
  textPid=$!
  pids+=($textPid)
  wait_for 10 grep -q '^WINDOW ' "$data/text.out" || fail "text application did not start"
  win=$(sed -n 's/^WINDOW //p' "$data/text.out" | head -1)
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  wait_for 5 bash -c "[ \"\$(xdotool getwindowfocus)\" = '$win' ]" || fail "text application has no focus"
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
[ "$(db "SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'")" = 1 ] || fail "the correction is not stored"
[ "$(db "SELECT count(*) FROM correction_errors WHERE fixed_fragment = 'goes' AND category = 'grammar'")" = 1 ] || fail "the mistake is not stored"
[ "$(db "SELECT count(*) FROM llm_requests WHERE status = 'success'")" -ge 1 ] || fail "no journal row"
requests | grep -q 'She go to school every day' || fail "the model never saw the text"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-correction.png" 2>/dev/null || true
kill $textPid 2>/dev/null || true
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
kill $textPid 2>/dev/null || true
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
kill $textPid 2>/dev/null || true

# 4. A reply out of all proportion (1 MB for a short selection), twice: nothing pasted, nothing stored, the
# validation error told, and never the earlier card shown as this run's.
python3 -c 'import json; r = {"content": {"perceived": "", "corrected": "a" * (1 << 20), "errors": [], "confidence": 0.9, "suggestions": []}}; print(json.dumps({"replies": [r, r]}))' >"$data/huge.json"
curl -sf -X POST "$llm/_control/script" -H 'Content-Type: application/json' -d @"$data/huge.json" >/dev/null
before=$(wc -l <"$data/logs/Lumetra.log")
correct "They was happy to see us again."
wait_for 30 bash -c "tail -n +$before '$data/logs/Lumetra.log' | grep -q 'notice shown in the popup'" || fail "the invalid reply was not told"
wait_for 10 popup_visible || fail "the notice is not shown"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-correction-out-of-proportion.png" 2>/dev/null || true
grep -q '^TEXT ' "$data/text.out" && fail "a reply out of all proportion was pasted"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "a reply out of all proportion was stored"
tail -n +"$before" "$data/logs/Lumetra.log" | grep -q 'popup shown' && fail "a correction card was shown for it"
[ "$(requests | grep -o 'They was happy' | wc -l)" -ge 3 ] || fail "no corrective retry"
echo "desktop correction: ok"
