#!/usr/bin/env bash
# The desktop app under Xvfb: a second launch with a lumetra:// sign-in link hands it to the running
# instance, which reports the link's error in the sign-in dialog and brings the main window forward.
set -euo pipefail
app=$1
. "$(dirname "$0")/desktop_lib.sh"
main_visible() {
  for p in "$1" $(pgrep -P "$1" || true); do
    for w in $(xdotool search --onlyvisible --pid "$p" 2>/dev/null); do
      [ "$(xdotool getwindowname "$w")" = Lumetra ] && return 0
    done
  done
  return 1
}
export -f main_visible

start_tray_host

# A device with a profile starts with no window shown.
"$app" --data-dir "$data" >"$data/stdout" 2>&1 &
first=$!
pids+=($first)
wait_for 20 bash -c "grep -q 'tray icon initialized' '$data/logs/Lumetra.log'" || fail "the app did not start"
kill $first; wait $first 2>/dev/null || true
python3 - "$data/config/lumetra.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('de', 'B1', 'en')")
db.commit()
PY
"$app" --data-dir "$data" >"$data/stdout" 2>&1 &
first=$!
pids+=($first)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 2 ]" || fail "the app did not start again"
sleep 1
! main_visible $first || fail "a window is visible after start"

# The e-mail link came back expired: the second launch hands it over and exits.
timeout 10 "$app" --data-dir "$data" 'lumetra://auth/callback#error=access_denied&error_code=otp_expired' ||
  fail "the second launch did not exit cleanly"
wait_for 10 main_visible $first || fail "the main window was not brought forward"
wait_for 5 grep -q 'auth callback could not be completed: expired-or-used' "$data/logs/Lumetra.log" || fail "the link was not dispatched"
# The same link again is recognised and not reported twice.
timeout 10 "$app" --data-dir "$data" 'lumetra://auth/callback#error=access_denied&error_code=otp_expired' || fail "third launch"
wait_for 5 grep -q 'auth callback already handled: ignored' "$data/logs/Lumetra.log" || fail "the repeated link was not seen"
[ "$(grep -c 'auth callback could not be completed' "$data/logs/Lumetra.log")" = 1 ] || fail "the same link was handled twice"
sleep 2 # the page shows the dialog once loaded
import -window root "$LUMETRA_BINARY_DIR/e2e-desktop-account-link.png" 2>/dev/null || true
echo "ok: the link reached the running instance and the main window came forward"
