#!/usr/bin/env bash
# Hotkey release to the popup painted, on X11 and on a Wayland desktop (headless sway) in the same run, on the
# accessibility path and with the same GTK text window: on X11 the app grabs the key itself, on sway the
# compositor runs `lumetra action correct`, which hands the action to the running app. The starts alternate
# between the two so both see the same machine load. Not part of the test run:
# scripts/desktop-session bench/wayland/hotkey_bench.sh build/bin/lumetra
set -euo pipefail
app=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
export LUMETRA_SOURCE_DIR=$root LUMETRA_BINARY_DIR=$root/build
. "$root/tests/e2e/desktop_lib.sh"
. "$root/tests/e2e/wayland_lib.sh"
starts=${LUMETRA_BENCH_STARTS:-3}
per_start=${LUMETRA_BENCH_PER_START:-5}
mandated=360 # the waits the flow must make (200 ms before the read, 160 ms around the paste)

start_model_service
curl -sf -X POST "$llm/_control/rules" -H 'Content-Type: application/json' -d '{"rules": [{"match": "Correct the following text", "reply": {"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person."}], "confidence": 0.9, "suggestions": []}}}]}' >/dev/null
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+c exec $app --data-dir $app_data action correct"
start_wayland_session
# The X11 side: the app as this user on the session's X server, its own data folder and a tray host.
x11_data=$data/x11
store_api_key
start_tray_host

# one_run prints its figure: its failures go to stderr.
run_fail() { fail "$@" >&2; }
# ms from the key presser's exit (keys released) to the popup's first frame, for one correction in a fresh text
# window. $1: x11 or sway.
one_run() {
  local side=$1 log text seen painted released
  if [ "$side" = x11 ]; then
    log=$x11_data/logs/Lumetra.log
    GDK_BACKEND=x11 /usr/bin/python3 "$root/tests/e2e/wayland_text_app.py" "She go to school every day." >"$data/text.out" 2>&1 &
  else
    log=$app_log
    as_user_exec GDK_BACKEND=wayland python3 "$root/tests/e2e/wayland_text_app.py" "She go to school every day." \
      >"$data/text.out" 2>&1 &
  fi
  text=$!
  wait_for 10 grep -q '^FOCUSED' "$data/text.out" || run_fail "no text window"
  sleep 1.5 # its accessible objects are registered
  seen=$(wc -l <"$log")
  if [ "$side" = x11 ]; then
    xdotool key --delay 0 --clearmodifiers ctrl+shift+c
  else
    as_user wtype -M ctrl -M shift c -m shift -m ctrl
  fi
  released=$(date +%s%N)
  wait_for 20 bash -c "tail -n +$((seen + 1)) '$log' | grep -q 'first frame painted at'" || run_fail "no popup frame ($side)"
  tail -n +$((seen + 1)) "$log" | grep -q 'AX read OK' || run_fail "not the accessibility path ($side)"
  painted=$(tail -n +$((seen + 1)) "$log" | sed -n 's/.*first frame painted at \([0-9]*\) us.*/\1/p' | head -1)
  echo $(((painted - released / 1000) / 1000))
  kill $text
  wait $text 2>/dev/null || true
}

start_x11_app() {
  rm -rf "$x11_data"
  "$app" --data-dir "$x11_data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
  local boot=$!
  wait_for 20 grep -q 'tray icon initialized' "$x11_data/logs/Lumetra.log" || fail "app did not start"
  kill $boot
  wait $boot 2>/dev/null || true
  python3 -c "import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute(\"INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('en', 'B1', 'en')\"); d.commit()" "$x11_data/config/lumetra.db"
  "$app" --data-dir "$x11_data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
  appPid=$!
  pids+=($appPid)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$x11_data/logs/Lumetra.log') -ge 2 ]" || fail "app did not restart"
}

declare -A runs=([x11 cold]="" [x11 warm]="" [sway cold]="" [sway warm]="")
for ((s = 0; s < starts; s++)); do
  for side in x11 sway; do
    if [ $side = x11 ]; then
      start_x11_app
    else
      rm -rf "$app_data"
      mkdir -p "$app_data"
      chown $user_id:$user_id "$app_data"
      start_app_on_wayland en
    fi
    runs[$side cold]+=" $(one_run $side)"
    for ((r = 1; r < per_start; r++)); do runs[$side warm]+=" $(one_run $side)"; done
    kill $appPid
    wait $appPid 2>/dev/null || true
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
for kind in cold warm; do
  x11=$(median ${runs[x11 $kind]})
  sway=$(median ${runs[sway $kind]})
  echo "    $kind: x11${runs[x11 $kind]}; sway${runs[sway $kind]} ms"
  echo "(w) hotkey release to popup painted, $kind: X11 median $x11 ms, sway median $sway ms" \
    "($((${x11%.*} - mandated)) and $((${sway%.*} - mandated)) ms above the $mandated ms of waits);" \
    "sway - X11 = $((${sway%.*} - ${x11%.*})) ms (target <= 10)"
done
