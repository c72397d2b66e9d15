#!/usr/bin/env bash
# Another local account gets nothing: every file and folder of a first start is private (0600 / 0700, older
# loose ones tightened), the single-instance socket lives in the runtime folder and one served by another
# account is refused (a sign-in link never reaches it), a runtime folder that is not ours is never used,
# the view host's socket is there too and a killed core's is cleaned up. Without a display: one line, status 1.
set -euo pipefail
app=$1
[ "$(id -u)" = 0 ] || { echo "needs root (to act as another account with setpriv)"; exit 1; }
. "$(dirname "$0")/desktop_lib.sh"
# The app's own folder is $data, checked for anything not private; the test's other files go here.
work=$(mktemp -d)
dirs+=("$work")
mode() { stat -c %a "$1"; }
other=(setpriv --reuid 65534 --regid 65534 --clear-groups) # another local account

# 1. No display.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$app" --data-dir "$work/nodisplay" >"$work/nodisplay.out" 2>&1
status=$?
set -e
[ $status = 1 ] || fail "without a display the status is $status"
[ "$(wc -l <"$work/nodisplay.out")" = 1 ] || fail "without a display: $(cat "$work/nodisplay.out")"
grep -q 'needs a graphical session' "$work/nodisplay.out" || fail "without a display: $(cat "$work/nodisplay.out")"

# 2. Another account's listener in our runtime folder, under the name the app will use.
run="$work/run"
mkdir -m 0711 "$run"
mkdir -m 0777 "$run/dev.lumetra.app"
config=$(cd "$data" && pwd)/config
name="instance-$(printf '%s' "$config" | sha256sum | cut -c1-16)"
cat >"$work/listener.py" <<'PY'
import os, socket, sys
path, log = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX)
s.bind(path)
os.chmod(path, 0o777)
s.listen(4)
open(log, "a").close()
while True:
    c, _ = s.accept()
    data = c.recv(65536)
    with open(log, "ab") as f:
        f.write(b"GOT " + data + b"\n")
    try:
        c.sendall(b"ok\n")
    except OSError:
        pass
    c.close()
PY
chmod 0711 "$work"; chmod 0644 "$work/listener.py"
touch "$work/stolen.log"; chmod 666 "$work/stolen.log"
"${other[@]}" /usr/bin/python3 "$work/listener.py" "$run/dev.lumetra.app/$name" "$work/stolen.log" &
pids+=($!)
wait_for 5 test -S "$run/dev.lumetra.app/$name" || fail "the other account's listener did not start"
[ "$(stat -c %u "$run/dev.lumetra.app/$name")" = 65534 ] || fail "the listener is not the other account's"
chmod 0700 "$run/dev.lumetra.app"

# An older version's loose files.
mkdir -p "$data/data"; chmod 0755 "$data/data"
echo '{}' >"$data/data/settings.json"; chmod 0644 "$data/data/settings.json"

XDG_RUNTIME_DIR="$run" "$app" --data-dir "$data" 'lumetra://auth/callback?code=secret' >"$work/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
wait_for 20 grep -q 'tray icon initialized' "$data/logs/Lumetra.log" || fail "the app did not start as the first instance"
grep -q "is served by uid 65534, not by us; refusing it" "$work/app.out" || fail "no refusal line: $(cat "$work/app.out")"
# Connecting is how the owner is learnt; nothing is sent to it.
grep -q 'GOT .' "$work/stolen.log" && fail "the other account received: $(cat "$work/stolen.log")"
[ -S "$run/dev.lumetra.app/$name" ] && [ "$(stat -c %u "$run/dev.lumetra.app/$name")" = 0 ] || fail "the app does not listen on its own socket"

# 3. Files and folders.
wait_for 10 test -f "$data/config/lumetra.db-wal" || fail "no database journal"
for d in "$data/config" "$data/data" "$data/logs" "$run/dev.lumetra.app"; do
  [ "$(mode "$d")" = 700 ] || fail "$d is $(mode "$d")"
done
loose=$(find "$data" -mindepth 1 \( \( -type d ! -perm 700 \) -o \( -type f ! -perm 600 \) \) -print)
[ -z "$loose" ] || fail "not private: $(for f in $loose; do echo "$(mode "$f") $f"; done)"
for f in config/lumetra.db config/lumetra.db-wal config/lumetra.db-shm data/settings.json logs/Lumetra.log; do
  [ "$(mode "$data/$f")" = 600 ] || fail "$f is $(mode "$data/$f")"
done
"${other[@]}" cat "$data/config/lumetra.db" >/dev/null 2>&1 && fail "another account can read the database"

# 4. A later launch reaches the first (same account), and the view host's socket is in the runtime folder.
XDG_RUNTIME_DIR="$run" "$app" --data-dir "$data" >"$work/second.out" 2>&1 || fail "the second launch failed: $(cat "$work/second.out")"
kill -0 $appPid || fail "the first instance is gone"
ls "$run/dev.lumetra.app" | grep -q "^view-$appPid-" || fail "no view host socket in the runtime folder: $(ls "$run/dev.lumetra.app")"
ls /tmp | grep -q "lumetra-view-$appPid" && fail "a view host socket in /tmp"

# 5. A killed core's sockets do not pile up.
kill -9 $appPid; wait $appPid 2>/dev/null || true
XDG_RUNTIME_DIR="$run" "$app" --data-dir "$data" >"$work/third.out" 2>&1 &
thirdPid=$!
pids+=($thirdPid)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 2 ]" || fail "the app did not start after kill -9"
ls "$run/dev.lumetra.app" | grep -q "^view-$appPid-" && fail "the killed core's view socket is still there"
kill $thirdPid; wait $thirdPid 2>/dev/null || true

# 6. A runtime folder of another account (a folder, a link or a file where ours would be) is never used: the
# application starts on a private folder of its own for this run and says why where the user looks (without
# a notification service here, in the popup); a later launch reaches it, and the end leaves nothing behind.
shared=$(mktemp -d); chmod 1777 "$shared" # a temporary folder every account may write to
dirs+=("$shared")
uid=$(id -u)
for kind in folder link file; do
  taken="$shared/dev.lumetra.app-$uid"
  rm -rf "$taken"
  case $kind in
    folder) "${other[@]}" mkdir -m 0777 "$taken" ;;
    link) "${other[@]}" ln -s /tmp "$taken" ;;
    file) "${other[@]}" touch "$taken" ;;
  esac
  data6="$work/data-$kind"
  env -u XDG_RUNTIME_DIR TMPDIR="$shared" "$app" --data-dir "$data6" >"$work/taken-$kind.out" 2>&1 &
  takenPid=$!
  pids+=($takenPid)
  log6="$data6/logs/Lumetra.log"
  wait_for 20 grep -q 'tray icon initialized' "$log6" || fail "$kind: the app did not start: $(cat "$work/taken-$kind.out")"
  grep -q "belongs to uid 65534.*this run uses the private folder $shared/dev.lumetra.app-$uid-" "$work/taken-$kind.out" "$log6" ||
    fail "$kind: no reason given: $(cat "$work/taken-$kind.out")"
  wait_for 20 grep -q 'notice shown in the popup' "$log6" || fail "$kind: the user was not told"
  [ "$(grep -c 'notifications are unavailable' "$log6")" = 1 ] || fail "$kind: notifications unavailable not said once"
  own=$(cat "$data6/config/runtime-folder")
  case $own in "$shared/dev.lumetra.app-$uid-"*) ;; *) fail "$kind: recorded folder $own" ;; esac
  [ "$(stat -c '%a %u' "$own")" = "700 $uid" ] || fail "$kind: $own is $(stat -c '%a %u' "$own")"
  ls "$own" | grep -q '^instance-' || fail "$kind: no socket in $own: $(ls "$own")"
  [ "$(stat -c %u "$taken")" = 65534 ] || fail "$kind: the taken path changed hands"
  [ "$kind" != folder ] || [ -z "$(ls -A "$taken")" ] || fail "$kind: something was put in the taken folder"
  # A later launch, with the same taken folder, hands its arguments to the running one and ends.
  env -u XDG_RUNTIME_DIR TMPDIR="$shared" "$app" --data-dir "$data6" >"$work/taken-$kind-second.out" 2>&1 ||
    fail "$kind: the second launch failed: $(cat "$work/taken-$kind-second.out")"
  [ "$(grep -c 'tray icon initialized' "$log6")" = 1 ] || fail "$kind: a second instance started"
  kill $takenPid; wait $takenPid 2>/dev/null || true
  [ ! -e "$own" ] || fail "$kind: the private folder is left behind: $(ls -A "$own")"
  [ ! -e "$data6/config/runtime-folder" ] || fail "$kind: the record is left behind"
done

echo "local security: ok"
