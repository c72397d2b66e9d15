# A private Wayland desktop for the desktop tests, sourced after desktop_lib.sh: a headless sway with XWayland,
# a D-Bus session with an unlocked keyring, and the app, the text window and the key presser, all run as an
# unprivileged user (sway refuses to run as root) with its own XDG_RUNTIME_DIR. WAYLAND_TEST_BINDINGS holds the
# sway configuration lines of the test; WAYLAND_TEST_XWAYLAND=disable runs sway without XWayland; app_env holds
# extra environment for the app. A GNOME session (mutter) keeps its settings in a keyfile (no dconf service).
user_id=65534
chmod 711 "$data"
run=$data/run   # the user's XDG_RUNTIME_DIR
home=$data/home # the user's HOME, and the app's data directory under it
mkdir -p "$run" "$home/app"
chmod 700 "$run"
chown -R $user_id:$user_id "$run" "$home"
app_data=$home/app
app_log=$app_data/logs/Lumetra.log
app_env=()
# as_user runs a command as the user; `as_user_exec … &` starts one in the background with $! its own PID.
user_prefix() {
  prefix=(setpriv --reuid=$user_id --regid=$user_id --clear-groups env -i PATH=/usr/bin:/bin HOME="$home"
    XDG_RUNTIME_DIR="$run" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
    WAYLAND_DISPLAY=wayland-1 DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" XDG_CURRENT_DESKTOP=${desktop:-sway}
    LANG=C.UTF-8 ${xdisplay:+DISPLAY=$xdisplay} ${swaysock:+SWAYSOCK=$swaysock}
    ${gsettings_backend:+GSETTINGS_BACKEND=$gsettings_backend})
}
as_user() { user_prefix; "${prefix[@]}" "$@"; }
as_user_exec() { user_prefix; exec "${prefix[@]}" "$@"; }

# The user's bus and keyring, then the compositor: sway ($swaysock, its XWayland display $xdisplay); given
# "weston", a compositor that offers neither a virtual keyboard nor clipboard access to other clients; given
# "mutter", GNOME's compositor without XWayland, with a remote-desktop keyboard (a headless seat has no keyboard,
# and a window gets the keyboard focus only from a seat that has one).
start_wayland_session() {
  as_user_exec dbus-daemon --session --nofork --address="unix:path=$run/bus" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 test -S "$run/bus" || fail "no D-Bus session"
  echo -n lumetra-test | as_user_exec gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  pids+=($!)
  if [ "${1:-sway}" = mutter ]; then
    as_user_exec mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display=wayland-1 \
      >"$data/mutter.log" 2>&1 &
    pids+=($!)
    wait_for 20 test -S "$run/wayland-1" || fail "mutter did not start: $(tail -5 "$data/mutter.log")"
    as_user_exec /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/mutter_keyboard.py" >"$data/keyboard.out" 2>&1 &
    pids+=($!)
    wait_for 20 grep -q '^KEYBOARD' "$data/keyboard.out" || fail "no keyboard on mutter's seat: $(cat "$data/keyboard.out")"
  elif [ "${1:-sway}" = weston ]; then
    as_user_exec weston --backend=headless-backend.so --socket=wayland-1 --idle-time=0 >"$data/weston.log" 2>&1 &
    pids+=($!)
    wait_for 20 test -S "$run/wayland-1" || fail "weston did not start: $(tail -5 "$data/weston.log")"
  else
    cat >"$data/sway.conf" <<CONF
xwayland ${WAYLAND_TEST_XWAYLAND:-enable}
output HEADLESS-1 resolution 1280x800
exec sh -c 'echo "\$DISPLAY" > $home/display'
${WAYLAND_TEST_BINDINGS:-}
CONF
    chmod 644 "$data/sway.conf"
    as_user_exec WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$data/sway.conf" \
      >"$data/sway.log" 2>&1 &
    pids+=($!)
    wait_for 20 test -s "$home/display" || fail "sway did not start: $(tail -5 "$data/sway.log")"
    xdisplay=$(cat "$home/display")
    [ -n "$xdisplay" ] || [ "${WAYLAND_TEST_XWAYLAND:-}" = disable ] || fail "sway started no XWayland"
    swaysock=$(ls "$run"/sway-ipc.*.sock)
  fi
  # The keyring answers once it has claimed its name on the bus.
  wait_for 10 store_api_key_as_user || fail "the keyring takes no key"
}
store_api_key_as_user() {
  echo -n "sk-or-test-key" | as_user secret-tool store --label=lumetra xdg:schema org.qt.keychain server lumetra \
    user api-key type plaintext
}

# A first run that creates the database, a profile for LANG at B1 explained in English, and the app started again
# with it ($appPid).
start_app_on_wayland() {
  as_user_exec "${app_env[@]}" "$app" --data-dir "$app_data" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
  local boot=$!
  wait_for 20 test -f "$app_data/config/lumetra.db" || fail "no database"
  wait_for 20 grep -q 'tray icon initialized' "$app_log" || fail "app did not start"
  stop $boot
  as_user python3 - "$app_data/config/lumetra.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES (?, 'B1', 'en')", (sys.argv[2],))
db.commit()
PY
  as_user_exec "${app_env[@]}" "$app" --data-dir "$app_data" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
  appPid=$!
  pids+=($appPid)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$app_log') -ge 2 ]" || fail "app did not restart: $(tail -5 "$data/app.out")"
  # sway has no tray host here: the app shows its main window instead, which takes the focus. Let that happen
  # before a text window opens.
  local started
  started=$(grep -n 'tray icon initialized' "$app_log" | tail -1 | cut -d: -f1)
  wait_for 20 bash -c "tail -n +$started '$app_log' | grep -q 'no system tray available'" || fail "no main window"
  if [ -n "${swaysock:-}" ]; then wait_for 20 main_window_mapped || fail "the main window is not shown: $(sway_windows)"; fi
}
main_window_mapped() { sway_windows | grep -q ' \(xwayland\|xdg_shell\) .* Lumetra$'; }
db() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$app_data/config/lumetra.db" "$1"; }

# The windows sway manages, one per line: "<focused> <shell> <width>x<height> <pid> <name>".
sway_windows() {
  as_user swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("pid"):
        r = n["rect"]
        print(int(n.get("focused", False)), n.get("shell"), "%dx%d" % (r["width"], r["height"]), n["pid"], n.get("name"))
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))'
}

# On a failure: the windows sway manages, and what XWayland shows (the popup among it).
screenshot() {
  [ -z "${swaysock:-}" ] || sway_windows >"${1%.png}-windows.txt"
  [ -n "${xdisplay:-}" ] && as_user import -display "$xdisplay" -window root "$home/screen.png" && cp "$home/screen.png" "$1"
}

# The window of $textPid has the focus.
text_focused() { sway_windows | grep -q "^1 xdg_shell .* $textPid "; }
# The popup is an XWayland window of its own (sway does not manage it): 400 wide, as tall as its card. Prints
# "X Y" of its top-left corner.
popup_shown() {
  local w
  for w in $(as_user xdotool search --onlyvisible --name '^Lumetra' 2>/dev/null); do
    case "$(as_user xdotool getwindowgeometry "$w")" in
    *"Geometry: 400x"[0-9]*) as_user xdotool getwindowgeometry --shell "$w" | sed -n 's/^[XY]=//p' | tr '\n' ' '; return 0 ;;
    esac
  done
  return 1
}
