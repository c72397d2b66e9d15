#!/usr/bin/env bash
# The look-up end to end on a real X11 desktop: a Portuguese phrase selected in another application, the look-up
# hotkey, the card in the popup while the other application keeps the focus, a candidate saved with two quick
# clicks (one learning unit), and "Discuss in chat" bringing up the main window with the exchange.
set -euo pipefail
app=$1
bin=$(dirname "$app")
. "$(dirname "$0")/desktop_lib.sh"

start_model_service
store_api_key
# A profile: European Portuguese, B1, explained in English.
start_app_with_profile pt-PT

popup_height() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'; }
main_visible() {
  for w in $(windows_of_app); do
    case "$(xdotool getwindowname "$w")" in Lumetra) echo "$w"; return 0 ;; esac
  done
  return 1
}
# Clicks at a point of the popup card, given relative to its top-left corner.
click_popup() {
  local w=$1 x=$2 y=$3 px py
  eval "$(xdotool getwindowgeometry --shell "$w" | sed -n 's/^X=/px=/p; s/^Y=/py=/p')"
  xdotool mousemove $((px + x)) $((py + y)) click --repeat "${4:-1}" --delay 60 1
}

# The phrase inside a sentence of the other application.
sentence="Depois do almoço vou tirar uma soneca"
"$bin/lumetra_x11_text_app" edit "$sentence" 21 37 >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^WINDOW ' "$data/text.out" || fail "text application did not start"
win=$(sed -n 's/^WINDOW //p' "$data/text.out" | head -1)
focus_window "$win" || fail "text application has no focus"

script_reply '{"content": {"operation": "lookup", "selection": "tirar uma soneca", "reply": "To take a short nap, usually during the day.", "translation": "to take a nap", "variants": [{"text": "Vou tirar uma soneca.", "translation": "I am going to take a nap.", "formality": "neutral"}], "practiceCandidates": [{"text": "tirar uma soneca", "meaning": "to take a nap"}]}, "usage": {"prompt": 300, "completion": 90}}'
xdotool key --clearmodifiers ctrl+shift+e

popup=""
wait_for 30 popup_visible || fail "the popup is not shown"
popup=$(popup_visible)
[ "$(xdotool getwindowfocus)" = "$win" ] || fail "the popup took the focus"
grep -q 'popup shown' "$data/logs/Lumetra.log" || fail "the look-up did not finish"
requests_mention 'quoted_lookup_selection' || fail "the model never received the envelope"
requests_mention 'tirar uma soneca' || fail "the model never saw the selection"
[ "$(db "SELECT count(*) FROM llm_requests WHERE status = 'success'")" = 1 ] || fail "no journal row"
sed -n 's/^TEXT //p' "$data/text.out" | grep -q . && fail "the look-up changed the other application's text"
# The panel takes its card's height once the card has rendered: the clicks below count from its bottom, so
# they wait until the height has stopped changing (the same over a second).
height=""
for _ in $(seq 40); do
  h=$(popup_height "$popup") same=1
  for _ in 1 2 3 4 5; do sleep 0.2; [ "$(popup_height "$popup")" = "$h" ] || { same=0; break; }; done
  [ $same = 1 ] && { height=$h; break; }
done
[ -n "$height" ] || fail "the popup kept changing its height"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-lookup.png" 2>/dev/null || true

# The candidate's Save button (the last row above the actions), clicked twice quickly.
save_x=355
save_y=$((height - 77))
click_popup "$popup" "$save_x" "$save_y" 2
wait_for 10 bash -c "[ \"\$(python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM vocabulary_gaps').fetchone()[0])\" '$data/config/lumetra.db')\" -ge 1 ]" ||
  { import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-lookup-save.png" 2>/dev/null || true; fail "the candidate was not saved"; }
sleep 1
[ "$(db "SELECT count(*) FROM vocabulary_gaps")" = 1 ] || fail "two quick clicks stored $(db "SELECT count(*) FROM vocabulary_gaps") items"
[ "$(db "SELECT query_text || '|' || translation FROM vocabulary_gaps")" = "tirar uma soneca|to take a nap" ] || fail "the learning unit is not the candidate"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-lookup-saved.png" 2>/dev/null || true

# Discuss in chat: the popup closes, the main window comes up on Ask with the exchange.
discuss_x=330
discuss_y=$((height - 26))
click_popup "$popup" "$discuss_x" "$discuss_y"
wait_for 10 popup_hidden || fail "Discuss in chat did not close the popup"
wait_for 20 main_visible || fail "the main window did not come up"
grep -q 'look-up continued in the chat' "$data/logs/Lumetra.log" || fail "the exchange did not reach the chat"
sleep 1.5
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-lookup-discuss.png" 2>/dev/null || true
echo "desktop look-up: ok"
