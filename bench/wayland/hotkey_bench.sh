#!/usr/bin/env bash
# Hotkey release to the popup painted on a Wayland desktop (headless sway, the accessibility path); compare with
# the X11 figure of `scripts/bench --hotkey` on the same machine. Not part of the test run:
# scripts/desktop-session bench/wayland/hotkey_bench.sh build/bin/lumetra
set -euo pipefail
app=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
export LUMETRA_SOURCE_DIR=$root LUMETRA_BINARY_DIR=$root/build
. "$root/tests/e2e/desktop_lib.sh"
. "$root/tests/e2e/wayland_lib.sh"
starts=3
per_start=4
mandated=360 # the waits the flow must make (200 ms before the read, 160 ms around the paste)

start_model_service
curl -sf -X POST "$llm/_control/rules" -H 'Content-Type: application/json' -d '{"rules": [{"match": "Correct the following text", "reply": {"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person."}], "confidence": 0.9, "suggestions": []}}}]}' >/dev/null
WAYLAND_TEST_BINDINGS="bindsym Ctrl+Shift+c exec $app --data-dir $app_data action correct"
start_wayland_session

# One correction in a fresh text window: ms from the key presser's exit (keys released) to the first frame.
one_run() {
  as_user_exec GDK_BACKEND=wayland python3 "$root/tests/e2e/wayland_text_app.py" "She go to school every day." \
    >"$data/text.out" 2>&1 &
  local text=$! seen painted released
  wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "no text window"
  sleep 1.5 # its accessible objects are registered
  seen=$(wc -l <"$app_log")
  as_user wtype -M ctrl -M shift c -m shift -m ctrl
  released=$(date +%s%N)
  wait_for 20 bash -c "tail -n +$((seen + 1)) '$app_log' | grep -q 'first frame painted at'" || fail "no popup frame"
  tail -n +$((seen + 1)) "$app_log" | grep -q 'AX read OK' || fail "not the accessibility path"
  painted=$(tail -n +$((seen + 1)) "$app_log" | sed -n 's/.*first frame painted at \([0-9]*\) us.*/\1/p' | head -1)
  echo $(((painted - released / 1000) / 1000))
  kill $text
  wait $text 2>/dev/null || true
}

cold=() warm=()
for ((s = 0; s < starts; s++)); do
  rm -rf "$app_data"
  mkdir -p "$app_data"
  chown $user_id:$user_id "$app_data"
  start_app_on_wayland en
  cold+=("$(one_run)")
  for ((r = 1; r < per_start; r++)); do warm+=("$(one_run)"); done
  kill $appPid
  wait $appPid 2>/dev/null || true
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
echo "    sway: cold ${cold[*]}; warm ${warm[*]} ms"
for name in cold warm; do
  declare -n values=$name
  m=$(median "${values[@]}")
  echo "(w) sway hotkey release to popup painted, $name: median $m ms, $((${m%.*} - mandated)) ms above the $mandated ms of waits"
done
