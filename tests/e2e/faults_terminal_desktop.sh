#!/usr/bin/env bash
# The hotkey in a terminal emulator (a real xterm): the program running in it survives (no Control+C reaches
# it), the highlighted sentence is corrected from the PRIMARY selection, the correction is shown in the popup and
# nothing is typed into the terminal (no Control+V). The clipboard is never touched.
# Then a terminal that copies on Control+Shift+C (a real xfce4-terminal) with nothing on PRIMARY: the copy goes
# through that keystroke, which the terminal takes as its copy command: the program survives, nothing is typed,
# the user's clipboard is given back. (Such a terminal drops its highlight as soon as another client takes
# PRIMARY, so with PRIMARY empty it has nothing highlighted and the keystroke copies nothing.)
set -euo pipefail
app=$1
root=${LUMETRA_SOURCE_DIR:?}
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run inside scripts/desktop-session)"; exit 1; }
data=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$data"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- log:"; tail -40 "$data/logs/Lumetra.log" 2>/dev/null || true; exit 1; }
wait_for() { local until=$((SECONDS + $1)); shift; while ! "$@" >/dev/null 2>&1; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done; }

python3 "$root/testing/llm/emulator.py" --port 0 >"$data/emulator.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^PORT ' "$data/emulator.out" || fail "emulator did not start"
port=$(sed -n 's/^PORT //p' "$data/emulator.out" | head -1)
llm="http://127.0.0.1:$port"
echo "{\"openRouterBaseUrl\": \"$llm/api/v1\", \"proxyBaseUrl\": \"$llm/v1\"}" >"$data/endpoints.json"
echo -n "sk-or-test-key" | secret-tool store --label=lumetra xdg:schema org.qt.keychain server lumetra user api-key type plaintext

# A tray host: without one the app shows its main window after a while, which would take the focus.
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)

# A profile (English, B1) in a database made by a first start.
"$app" --data-dir "$data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
boot=$!
wait_for 20 test -f "$data/config/lumetra.db" || fail "no database"
wait_for 20 grep -q 'tray icon initialized' "$data/logs/Lumetra.log" || fail "app did not start"
kill $boot; wait $boot 2>/dev/null || true
python3 -c "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute(\"INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('en', 'B1', 'en')\"); d.commit()" "$data/config/lumetra.db"

"$app" --data-dir "$data" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 2 ]" || fail "app did not restart"

echo -n "precious clipboard" | xclip -selection clipboard -quiet -i >/dev/null 2>&1 &
pids+=($!)
wait_for 5 bash -c "[ \"\$(xclip -o -selection clipboard)\" = 'precious clipboard' ]" || fail "clipboard not set"

# The program running in the terminal: prints the sentence, then records every byte typed to it and any
# SIGINT, and keeps running.
cat >"$data/program.py" <<'PY'
import os, signal, sys, termios, time, tty
out = sys.argv[1]
def note(text):
    with open(out, "a") as f:
        f.write(text + "\n")
signal.signal(signal.SIGINT, lambda *_: note("SIGINT"))
tty.setcbreak(sys.stdin.fileno())  # every typed byte arrives at once; Control+C still raises SIGINT
print("She go to school every day.", flush=True)
note("WINDOW " + os.environ.get("WINDOWID", ""))
while True:
    data = os.read(sys.stdin.fileno(), 1024)
    note("TYPED " + repr(data))
PY
xterm -geometry 80x6+0+0 -fa Mono -fs 12 -e python3 "$data/program.py" "$data/program.log" &
termPid=$!
pids+=($termPid)
wait_for 10 grep -q '^WINDOW [0-9]' "$data/program.log" || fail "xterm did not start"
win=$(sed -n 's/^WINDOW //p' "$data/program.log" | head -1)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
wait_for 5 bash -c "[ \"\$(xdotool getwindowfocus)\" = '$win' ]" || fail "xterm has no focus"
# Triple click on the first line highlights it: xterm owns PRIMARY.
xdotool mousemove --window "$win" 40 10 click --repeat 3 --delay 80 1
wait_for 5 bash -c "xclip -o -selection primary | grep -q 'She go to school every day.'" || fail "nothing highlighted: $(xclip -o -selection primary 2>&1)"

curl -sf -X POST "$llm/_control/script" -H 'Content-Type: application/json' -d '{"replies": [{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}}]}' >/dev/null
xdotool key --clearmodifiers ctrl+shift+c

popup_visible() {
  for w in $(for p in $appPid $(pgrep -P $appPid); do xdotool search --onlyvisible --pid $p 2>/dev/null; done); do
    # 400 wide; as tall as its card.
    case "$(xdotool getwindowgeometry "$w")" in *"Geometry: 400x"[0-9]*) return 0 ;; esac
  done
  return 1
}
wait_for 30 grep -q 'popup shown' "$data/logs/Lumetra.log" || fail "the popup was not shown"
wait_for 10 popup_visible || fail "the popup window is not mapped"
grep -q 'terminal focused (xterm, XTerm)' "$data/logs/Lumetra.log" || fail "the terminal was not recognised"
curl -sf "$llm/_control/requests" | grep -q 'She go to school every day' || fail "the model never saw the highlighted text"
sleep 1
kill -0 $termPid 2>/dev/null || fail "the terminal is gone"
grep -q SIGINT "$data/program.log" && fail "the program in the terminal got SIGINT"
grep -q '^TYPED' "$data/program.log" && fail "something was typed into the terminal: $(grep '^TYPED' "$data/program.log")"
grep -q 'text pasted' "$data/logs/Lumetra.log" && fail "the correction was pasted"
[ "$(xclip -o -selection clipboard)" = 'precious clipboard' ] || fail "the clipboard changed: $(xclip -o -selection clipboard)"
[ "$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'\").fetchone()[0])" "$data/config/lumetra.db")" = 1 ] || fail "the correction is not stored"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-terminal.png" 2>/dev/null || true
kill $termPid 2>/dev/null || true
xdotool key Escape

# xfce4-terminal, PRIMARY held by another client with nothing in it.
log=$data/logs/Lumetra.log
seen=$(wc -l <"$log")
asked=$(curl -sf "$llm/_control/requests" | python3 -c "import json,sys; print(len(json.load(sys.stdin)['requests']))")
xfce4-terminal --disable-server --geometry 80x6+0+0 -x python3 "$data/program.py" "$data/program2.log" >/dev/null 2>&1 &
vtePid=$!
pids+=($vtePid)
wait_for 10 grep -q '^WINDOW [0-9]' "$data/program2.log" || fail "xfce4-terminal did not start"
win=$(sed -n 's/^WINDOW //p' "$data/program2.log" | head -1)
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
wait_for 5 bash -c "[ \"\$(xdotool getwindowfocus)\" = '$win' ]" || fail "xfce4-terminal has no focus"
printf '' | xclip -selection primary -quiet -i >/dev/null 2>&1 &
pids+=($!)
wait_for 5 bash -c "[ -z \"\$(xclip -o -selection primary 2>/dev/null)\" ] && xclip -o -selection primary -t TARGETS >/dev/null 2>&1" || fail "PRIMARY is not empty"
xdotool key --clearmodifiers ctrl+shift+c
since() { tail -n +"$((seen + 1))" "$log"; }
export -f since
export log seen
wait_for 30 bash -c "since | grep -q 'no text selected, skipping'" || fail "the flow did not end: $(since | tail -5)"
since | grep -q 'terminal focused (xfce4-terminal, Xfce4-terminal)' || fail "xfce4-terminal was not recognised"
since | grep -q "trying the terminal's Ctrl+Shift+C" || fail "the copy did not go through Ctrl+Shift+C"
sleep 1
kill -0 $vtePid 2>/dev/null || fail "xfce4-terminal is gone"
grep -q SIGINT "$data/program2.log" && fail "the program in xfce4-terminal got SIGINT"
grep -q '^TYPED' "$data/program2.log" && fail "something was typed into xfce4-terminal: $(grep '^TYPED' "$data/program2.log")"
since | grep -q 'text pasted' && fail "something was pasted into xfce4-terminal"
[ "$(xclip -o -selection clipboard)" = 'precious clipboard' ] || fail "the clipboard was not given back: $(xclip -o -selection clipboard 2>&1)"
[ "$(curl -sf "$llm/_control/requests" | python3 -c "import json,sys; print(len(json.load(sys.stdin)['requests']))")" = "$asked" ] || fail "the model was asked with nothing selected"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-terminal-vte.png" 2>/dev/null || true
echo "terminal correction: ok"
