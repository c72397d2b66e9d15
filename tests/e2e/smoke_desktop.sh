#!/usr/bin/env bash
# The desktop app under Xvfb + openbox: no window after start, the tray created, a second launch shows the
# main window and leaves one process, closing hides and saves the geometry, which comes back after a restart.
set -euo pipefail
app=$1
. "$(dirname "$0")/desktop_lib.sh"

# The app's windows live in its view host, a child process; the tray icon docked in trayer is a small window
# of the app itself and does not count.
tree_pids() { echo "$1"; pgrep -P "$1" || true; }
visible_windows() {
  for w in $(for p in $(tree_pids "$1"); do xdotool search --onlyvisible --pid "$p" 2>/dev/null; done); do
    width=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
    [ "${width:-0}" -gt 100 ] && echo "$w"
  done
  true
}
main_window() {
  for w in $(visible_windows "$1"); do [ "$(xdotool getwindowname "$w")" = Lumetra ] && echo "$w"; done
  true
}
main_visible() { [ -n "$(main_window "$1")" ]; }
export -f tree_pids visible_windows main_window main_visible

# A tray host, so the app does not fall back to showing its window.
start_tray_host

# The first run has no language profile yet: the main window opens on the welcome step.
"$app" --data-dir "$data" >"$data/stdout" 2>&1 &
first=$!
pids+=($first)
wait_for 20 main_visible $first || fail "the first run did not show the main window"
kill $first; wait $first 2>/dev/null || true
python3 - "$data/config/lumetra.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('de', 'B1', 'en')")
db.commit()
PY

# With a profile, nothing is shown at start.
"$app" --data-dir "$data" >"$data/stdout" 2>&1 &
first=$!
pids+=($first)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 2 ]" || fail "no tray icon initialized line"
sleep 1
[ -z "$(visible_windows $first)" ] || fail "a window is visible after start"

# A second launch exits at once and brings the main window forward.
timeout 10 "$app" --data-dir "$data" || fail "second launch did not exit cleanly"
wait_for 10 main_visible $first || fail "main window not shown after second launch"
# The web engine and the GL stack live in the view host, its own executable beside the core's: the core
# neither links nor loads them, even while a window is shown.
engine='libQt6WebEngine|libQt6Quick|libLLVM|swrast|_dri\.so|libGLX_mesa|libEGL_mesa'
! readelf -d "$app" | grep NEEDED | grep -qE "$engine" || fail "the core links the web engine: $(readelf -d "$app" | grep NEEDED)"
! grep -qE "$engine" /proc/$first/maps || fail "the core loaded $(grep -oE "$engine" /proc/$first/maps | sort -u | tr '\n' ' ')"
host=$(pgrep -P $first | head -1)
[ -n "$host" ] || fail "no view host runs while the main window is shown"
[ "$(readlink /proc/$host/exe)" = "$(readlink -f "$(dirname "$app")/lumetra-view")" ] ||
  fail "the view host is $(readlink /proc/$host/exe)"
grep -q libQt6WebEngineCore /proc/$host/maps || fail "the view host has no web engine"
# The view host carries the same --data-dir after its own option; an instance is a plain launch.
[ "$(pgrep -f -c -- "lumetra --data-dir $data\$")" = 1 ] || fail "more than one instance runs"

# Move the window, ask it to close: it hides and its geometry is saved.
win=$(main_window $first | head -1)
xdotool windowsize --sync "$win" 640 480 windowmove --sync "$win" 100 120
xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4 || true
wait_for 5 test -f "$data/config/.window-state.json" || fail "geometry not saved on close"
wait_for 5 bash -c "! main_visible $first" || fail "main not hidden on close"
kill -0 $first || fail "closing the window ended the process"
grep -q '"width": 640' "$data/config/.window-state.json" || fail "saved width is not 640: $(cat "$data/config/.window-state.json")"

# After a restart the window comes back with that size.
kill $first; wait $first 2>/dev/null || true
"$app" --data-dir "$data" >>"$data/stdout" 2>&1 &
second=$!
pids+=($second)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 3 ]" || fail "restart did not come up"
timeout 10 "$app" --data-dir "$data"
wait_for 10 main_visible $second || fail "main window not shown after restart"
win=$(main_window $second | head -1)
size=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
[ "$size" = "640x480" ] || fail "restored size is $size, not 640x480"

# The tray menu: the status item opens the logs window; Quit ends the process with status 0.
tray_icon() { for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
  [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -le 100 ] && echo "$w"; done; true; }
icon=$(tray_icon $second | head -1)
[ -n "$icon" ] || fail "no tray icon docked"
# The menu is a window of the core itself, wider than the icon; keys go to it once it is shown.
tray_menu_open() { for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
  [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -gt 100 ] && return 0; done; return 1; }
export -f tray_menu_open
xdotool mousemove --window "$icon" 4 4 click 3
wait_for 10 tray_menu_open $second || fail "the tray menu did not open"
xdotool key Down Return
logs_visible() { for w in $(visible_windows "$1"); do [ "$(xdotool getwindowname "$w")" = "Lumetra — Logs" ] && return 0; done; return 1; }
export -f logs_visible
wait_for 10 logs_visible $second || fail "the status item did not open the logs window"
wait_for 10 bash -c "! tray_menu_open $second" || fail "the tray menu stayed open"
# The logs window takes the focus as it comes up; a menu opened before that would close again at once.
logs=$(for w in $(visible_windows $second); do [ "$(xdotool getwindowname "$w")" = "Lumetra — Logs" ] && echo "$w"; done | head -1)
wait_for 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$logs' ]" || fail "the logs window did not take the focus"
# Escape and Control+W close the logs window, as the window manager's close does.
# A focus change that reaches the menu as it opens closes it again (the window manager focuses another
# window after a close), so the click is repeated until the menu stays open.
open_tray_menu() {
  for _ in 1 2 3; do
    xdotool mousemove --window "$icon" 4 4 click 3
    wait_for 3 tray_menu_open $second && return 0
  done
  return 1
}
reopen_logs() {
  open_tray_menu || fail "the tray menu did not open for the logs"
  xdotool key Down Return
  wait_for 10 logs_visible $second || fail "the status item did not open the logs window again"
  wait_for 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$logs' ]" || fail "the logs window did not take the focus again"
}
for keys in Escape ctrl+w; do
  xdotool key $keys
  wait_for 10 bash -c "! logs_visible $second" || fail "$keys did not close the logs window"
  reopen_logs
done
open_tray_menu || fail "the tray menu did not open again"
xdotool key Up Return
status=0
timeout 10 tail --pid=$second -f /dev/null || fail "Quit did not end the process"
wait $second || status=$?
[ "$status" = 0 ] || fail "Quit ended with status $status"
# SIGTERM (a logout, kill) and SIGINT (Ctrl+C) end it as Quit does: the window state saved, the database
# closed (no -wal or -shm left), status 0.
for sig in TERM INT; do
  rm -f "$data/config/.window-state.json"
  "$app" --data-dir "$data" >>"$data/stdout" 2>&1 &
  run=$!
  pids+=($run)
  wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$data/logs/Lumetra.log') -ge 1 ] && [ -e '$data/config/lumetra.db-wal' ]" || fail "the $sig run did not open its database"
  timeout 10 "$app" --data-dir "$data"
  wait_for 10 main_visible $run || fail "main window not shown before $sig"
  win=$(main_window $run | head -1)
  xdotool windowsize --sync "$win" 700 500
  kill -s $sig $run
  status=0
  timeout 10 tail --pid=$run -f /dev/null || fail "SIG$sig did not end the process"
  wait $run || status=$?
  [ "$status" = 0 ] || fail "SIG$sig ended with status $status"
  wait_for 5 test -f "$data/config/.window-state.json" || fail "window state not saved on SIG$sig"
  grep -q '"width": 700' "$data/config/.window-state.json" || fail "saved width after SIG$sig: $(cat "$data/config/.window-state.json")"
  [ ! -e "$data/config/lumetra.db-wal" ] && [ ! -e "$data/config/lumetra.db-shm" ] || fail "SIG$sig left the database open"
done
echo "desktop smoke: ok"
