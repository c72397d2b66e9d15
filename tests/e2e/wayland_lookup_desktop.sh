#!/usr/bin/env bash
# The look-up on a Wayland desktop (headless sway): a phrase selected in a Wayland-native GTK window, the look-up
# hotkey pressed through the compositor's binding, the card in the popup (under XWayland) while the text window
# keeps the focus, and the text left as it was.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

start_model_service
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+e exec $app --data-dir $app_data action lookup"
start_wayland_session
start_app_on_wayland pt-PT

as_user_exec GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "tirar uma soneca" >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"

script_reply '{"content": {"operation": "lookup", "selection": "tirar uma soneca", "reply": "To take a short nap, usually during the day.", "translation": "to take a nap", "variants": [{"text": "Vou tirar uma soneca.", "translation": "I am going to take a nap.", "formality": "neutral"}], "practiceCandidates": [{"text": "tirar uma soneca", "meaning": "to take a nap"}]}, "usage": {"prompt": 300, "completion": 90}}'
as_user wtype -M ctrl -M shift e -m shift -m ctrl

wait_for 30 grep -q 'popup shown' "$app_log" || fail "the look-up did not finish"
grep -q 'AX read OK' "$app_log" || fail "the accessibility path was not taken"
wait_for 10 popup_shown || fail "the popup is not shown: $(sway_windows)"
read -r x y <<<"$(popup_shown)"
[ $((x + 400)) -ge 1240 ] && [ $((x + 400)) -lt 1280 ] && [ "$y" -lt 40 ] || fail "the popup is at $x,$y"
text_focused || fail "the popup took the focus: $(sway_windows)"
requests_mention 'quoted_lookup_selection' || fail "the model never received the envelope"
requests_mention 'tirar uma soneca' || fail "the model never saw the selection"
[ "$(db "SELECT count(*) FROM llm_requests WHERE status = 'success'")" = 1 ] || fail "no journal row"
grep -q '^TEXT ' "$data/text.out" && fail "the look-up changed the text"
# The popup window as XWayland has it, for a look at the card.
for w in $(as_user xdotool search --onlyvisible --name '^Lumetra' 2>/dev/null); do
  case "$(as_user xdotool getwindowgeometry "$w")" in
  *"Geometry: 400x"[0-9]*)
    as_user import -display "$xdisplay" -window "$w" "$home/lookup.png" 2>/dev/null &&
      cp "$home/lookup.png" "$LUMETRA_BINARY_DIR/e2e-wayland-lookup.png" || true ;;
  esac
done
echo "wayland look-up: ok"
