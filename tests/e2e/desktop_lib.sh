# Shared set-up of the desktop tests, sourced by each after `set -euo pipefail` and `app=$1`: a scratch data
# directory removed at the end together with every process listed in `pids` (and every folder in `dirs`), failing
# with the log's tail, waiting for a condition, and the model service, keyring, tray host and first run most of them
# need. A failing test, whether through `fail` or a command that stops it, says what failed and keeps the logs and
# a screenshot under $LUMETRA_BINARY_DIR/e2e-failures/<test>/.
root=${LUMETRA_SOURCE_DIR:?}
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run inside scripts/desktop-session)"; exit 1; }
data=$(mktemp -d)
dirs=("$data")
# The application's log; a test that gives the app another user directory points this there.
app_log=$data/logs/Lumetra.log
pids=()
# What a failure keeps; a run that passes leaves nothing of an earlier failure.
failure_dir=${LUMETRA_BINARY_DIR:-${TMPDIR:-/tmp}}/e2e-failures/$(basename "$0" .sh)
rm -rf "$failure_dir"
# The top-level command running, named when a command other than `fail` stops the test.
trap 'step="line $LINENO: $BASH_COMMAND"' DEBUG
# The processes are waited for before their files go: the app still writes its state while it quits.
cleanup() {
  local status=$?
  trap - DEBUG
  if [ $status != 0 ] && [ -z "${failed:-}" ]; then report_failure "stopped with status $status at ${step:-?}"; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "${dirs[@]}"
}
trap cleanup EXIT
# The whole screen; the Wayland tests show what their compositor shows instead.
screenshot() { import -window root "$1"; }
report_failure() {
  failed=1
  echo "FAIL: $1"
  echo "--- log:"
  tail -40 "$app_log" 2>/dev/null || true
  local f
  mkdir -p "$failure_dir"
  cp "$app_log" "$failure_dir/" 2>/dev/null || true
  for f in $(find "${dirs[@]}" -maxdepth 1 \( -name '*.out' -o -name '*.log' \) 2>/dev/null); do
    echo "--- $(basename "$f"):"
    tail -10 "$f"
    cp "$f" "$failure_dir/"
  done
  echo "--- focus: $(xdotool getwindowfocus getwindowname 2>&1 | head -1)"
  screenshot "$failure_dir/screen.png" >/dev/null 2>&1 || true
  echo "--- kept in $failure_dir"
}
fail() { report_failure "$*"; exit 1; }
# Ends a process this test started and waits until it is gone: a window that is still closing keeps its
# selection and may keep the focus, which the next step would read.
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
wait_for() { local until=$((SECONDS + $1)); shift; while ! "$@" >/dev/null 2>&1; do [ $SECONDS -lt $until ] || return 1; sleep 0.1; done; }

# The model service on a free port ($llm), and the endpoints file that points the app at it.
start_model_service() {
  python3 "$root/testing/llm/emulator.py" --port 0 >"$data/emulator.out" 2>&1 &
  pids+=($!)
  wait_for 10 grep -q '^PORT ' "$data/emulator.out" || fail "emulator did not start"
  llm="http://127.0.0.1:$(sed -n 's/^PORT //p' "$data/emulator.out" | head -1)"
  echo "{\"openRouterBaseUrl\": \"$llm/api/v1\", \"proxyBaseUrl\": \"$llm/v1\"}" >"$data/endpoints.json"
}
script_reply() { curl -sf -X POST "$llm/_control/script" -H 'Content-Type: application/json' -d "{\"replies\": [$1]}" >/dev/null; }
requests() { curl -sf "$llm/_control/requests"; }
# The requests so far name TEXT. Read whole before the search: `requests | grep -q` fails at random under
# pipefail, as grep stops at the first match and curl, still writing, ends on a broken pipe.
requests_mention() { local all; all=$(requests) && grep -q -- "$1" <<<"$all"; }

# The own API key in the keyring, where the app keeps it.
store_api_key() {
  echo -n "sk-or-test-key" | secret-tool store --label=lumetra xdg:schema org.qt.keychain server lumetra user api-key type plaintext
}

# The panel with its tray, up before the app looks for one.
start_tray_host() {
  trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 xdotool search --onlyvisible --class trayer || fail "the tray host did not start"
}

# A first run that creates the database, a profile for LANG at B1 explained in English, and the app started again
# with it ($appPid, its output in $data/app.out).
start_app_with_profile() {
  start_tray_host
  "$app" --data-dir "$data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
  local boot=$!
  wait_for 20 test -f "$data/config/lumetra.db" || fail "no database"
  wait_for 20 grep -q 'tray icon initialized' "$app_log" || fail "app did not start"
  stop $boot
  python3 - "$data/config/lumetra.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES (?, 'B1', 'en')", (sys.argv[2],))
db.commit()
PY
  "$app" --data-dir "$data" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
  appPid=$!
  pids+=($appPid)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$app_log') -ge 2 ]" || fail "app did not restart"
}

# The app's log after its first N lines has a line matching PATTERN; read whole, as in `requests_mention`.
log_since() { local lines; lines=$(tail -n +$(($1 + 1)) "$app_log") && grep -q -- "$2" <<<"$lines"; }

# Gives window WIN the input focus, asking the window manager again until it has it: a request made before the
# window manager took on a newly mapped window is dropped.
focus_window() { wait_for 10 activate_window "$1"; }
activate_window() { timeout 2 xdotool windowactivate --sync "$1" >/dev/null 2>&1; [ "$(xdotool getwindowfocus)" = "$1" ]; }

db() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$data/config/lumetra.db" "$1"; }
# The app's windows: the popup is the core's own, the main window belongs to its view host, a child process.
windows_of_app() { for p in $appPid $(pgrep -P $appPid); do xdotool search --onlyvisible --pid $p 2>/dev/null; done; }
popup_visible() {
  # 400 wide; as tall as its card, at most the screen.
  for w in $(windows_of_app); do
    case "$(xdotool getwindowgeometry "$w")" in *"Geometry: 400x"[0-9]*) echo "$w"; return 0 ;; esac
  done
  return 1
}
popup_hidden() { ! popup_visible; }
