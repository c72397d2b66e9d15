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
. "$(dirname "$0")/desktop_lib.sh"

start_model_service
store_api_key
# A tray host (without one the app shows its main window after a while, which would take the focus), and a
# profile for English.
start_app_with_profile en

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

script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}}'
xdotool key --clearmodifiers ctrl+shift+c

wait_for 30 grep -q 'popup shown' "$app_log" || fail "the popup was not shown"
wait_for 10 popup_visible || fail "the popup window is not mapped"
grep -q 'terminal focused (xterm, XTerm)' "$app_log" || fail "the terminal was not recognised"
requests_mention 'She go to school every day' || fail "the model never saw the highlighted text"
sleep 1
kill -0 $termPid 2>/dev/null || fail "the terminal is gone"
grep -q SIGINT "$data/program.log" && fail "the program in the terminal got SIGINT"
grep -q '^TYPED' "$data/program.log" && fail "something was typed into the terminal: $(grep '^TYPED' "$data/program.log")"
grep -q 'text pasted' "$app_log" && fail "the correction was pasted"
[ "$(xclip -o -selection clipboard)" = 'precious clipboard' ] || fail "the clipboard changed: $(xclip -o -selection clipboard)"
[ "$(db "SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'")" = 1 ] || fail "the correction is not stored"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-terminal.png" 2>/dev/null || true
kill $termPid 2>/dev/null || true
xdotool key Escape

# xfce4-terminal, PRIMARY held by another client with nothing in it.
seen=$(wc -l <"$app_log")
asked=$(requests | python3 -c "import json,sys; print(len(json.load(sys.stdin)['requests']))")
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
wait_for 30 log_since $seen 'no text selected, skipping' || fail "the flow did not end: $(tail -5 "$app_log")"
log_since $seen 'terminal focused (xfce4-terminal, Xfce4-terminal)' || fail "xfce4-terminal was not recognised"
log_since $seen "trying the terminal's Ctrl+Shift+C" || fail "the copy did not go through Ctrl+Shift+C"
sleep 1
kill -0 $vtePid 2>/dev/null || fail "xfce4-terminal is gone"
grep -q SIGINT "$data/program2.log" && fail "the program in xfce4-terminal got SIGINT"
grep -q '^TYPED' "$data/program2.log" && fail "something was typed into xfce4-terminal: $(grep '^TYPED' "$data/program2.log")"
log_since $seen 'text pasted' && fail "something was pasted into xfce4-terminal"
[ "$(xclip -o -selection clipboard)" = 'precious clipboard' ] || fail "the clipboard was not given back: $(xclip -o -selection clipboard 2>&1)"
[ "$(requests | python3 -c "import json,sys; print(len(json.load(sys.stdin)['requests']))")" = "$asked" ] || fail "the model was asked with nothing selected"
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-terminal-vte.png" 2>/dev/null || true
echo "terminal correction: ok"
