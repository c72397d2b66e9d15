#!/usr/bin/env bash
# The main job end to end on a real X11 desktop: a sentence selected in another application, the hotkey pressed,
# the sentence replaced by its correction, the popup shown without taking focus, the clipboard as it was, and the
# correction and the request journal in the database. Then a text without mistakes and a model error.
set -euo pipefail
app=$1
bin=$(dirname "$app")
root=${LUMETRA_SOURCE_DIR:?}
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run inside scripts/desktop-session)"; exit 1; }
data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- log:"; tail -40 "$data/logs/Lumetra.log" 2>/dev/null || true; exit 1; }
wait_for() { local until=$((SECONDS + $1)); shift; while ! "$@" >/dev/null 2>&1; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done; }

# The model service.
python3 "$root/testing/llm/emulator.py" --port 0 >"$data/emulator.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^PORT ' "$data/emulator.out" || fail "emulator did not start"
port=$(sed -n 's/^PORT //p' "$data/emulator.out" | head -1)
llm="http://127.0.0.1:$port"
echo "{\"openRouterBaseUrl\": \"$llm/api/v1\", \"proxyBaseUrl\": \"$llm/v1\"}" >"$data/endpoints.json"
script_reply() { curl -sf -X POST "$llm/_control/script" -H 'Content-Type: application/json' -d "{\"replies\": [$1]}" >/dev/null; }
requests() { curl -sf "$llm/_control/requests"; }

# The own API key in the keyring, where the app keeps it.
echo -n "sk-or-test-key" | secret-tool store --label=lumetra xdg:schema org.qt.keychain server lumetra user api-key type plaintext

# A profile: English, B1 (the first run creates the database).
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
"$app" --data-dir "$data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
boot=$!
wait_for 20 test -f "$data/config/lumetra.db" || fail "no database"
wait_for 20 grep -q 'tray icon initialized' "$data/logs/Lumetra.log" || fail "app did not start"
kill $boot; wait $boot 2>/dev/null || true
python3 - "$data/config/lumetra.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('en', 'B1', 'en')")
db.commit()
PY

"$app" --data-dir "$data" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 2 ]" || fail "app did not restart"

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
db() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$data/config/lumetra.db" "$1"; }
popup_visible() {
  # The popup belongs to the app's view host, a child process.
  for w in $(for p in $appPid $(pgrep -P $appPid); do xdotool search --onlyvisible --pid $p 2>/dev/null; done); do
    geometry=$(xdotool getwindowgeometry "$w")
    # 400 wide; as tall as its card, at most 350.
    case "$geometry" in *"Geometry: 400x"[0-9]*) echo "$w"; return 0 ;; esac
  done
  return 1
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
wait_for 5 bash -c '! popup_visible' 2>/dev/null || true

# 2. A text without mistakes: pasted as it is, nothing stored, the popup says it looks good.
script_reply '{"content": {"perceived": "", "corrected": "We read a good book yesterday.", "errors": [], "confidence": 0.97, "suggestions": []}}'
correct "We read a good book yesterday."
wait_for 10 popup_visible || fail "the popup is not shown for a text without mistakes"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "a text without mistakes was stored"
kill $textPid 2>/dev/null || true
xdotool key Escape

# 3. A model error: nothing pasted, nothing stored, the error reported.
script_reply '{"status": 401, "error": {"code": 401, "message": "No auth credentials found"}}'
before=$(wc -l <"$data/logs/Lumetra.log")
correct "They was happy to see us again."
sleep 3
grep -q '^TEXT ' "$data/text.out" && fail "text was pasted after a model error"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "a failed correction was stored"
tail -n +"$before" "$data/logs/Lumetra.log" | grep -q -i 'error\|fail' || fail "the model error was not reported"
echo "desktop correction: ok"
