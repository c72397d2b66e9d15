#!/usr/bin/env bash
# An 800x600 screen with a panel along its top edge: the main window's first size is capped so that the window
# with its title bar fits between the panel and the bottom of the screen, and it is placed inside that area.
set -euo pipefail
app=$1
source "$(dirname "$0")/desktop_lib.sh"

# A screen of its own, the size of a small laptop's, with a window manager and the panel's strut.
display_file=$data/display
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$display_file" || fail "Xvfb did not start"
export DISPLAY=:$(tr -dc 0-9 <"$display_file")
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for 10 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"
start_tray_host
# The tray host docks at the top edge; it is given the strut a desktop panel has (top 24 px, full width).
dock=$(for w in $(xdotool search --class trayer); do xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q DOCK && echo "$w"; done | head -1)
[ -n "$dock" ] || fail "no dock window of the tray host"
xprop -id "$dock" -f _NET_WM_STRUT_PARTIAL 32c -set _NET_WM_STRUT_PARTIAL "0, 0, 24, 0, 0, 0, 0, 0, 0, 799, 0, 0"
wait_for 10 bash -c "xprop -root _NET_WORKAREA | grep -q '= 0, 24, 800, 576'" ||
  fail "the panel does not reserve its strut: $(xprop -root _NET_WORKAREA)"

# The first run has no language profile: the main window opens on the welcome step.
"$app" --data-dir "$data" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
main_window() {
  for w in $(windows_of_app); do
    [ "$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')" -gt 100 ] && echo "$w"
  done
  true
}
framed() { local w; w=$(main_window | head -1); [ -n "$w" ] && xprop -id "$w" _NET_FRAME_EXTENTS | grep -q '='; }
wait_for 30 framed || fail "the main window was not shown with a frame"
win=$(main_window | head -1)
# The fit follows the window manager's framing: wait until the window has settled inside the work area.
# The client's absolute position and size (xwininfo; xdotool reports a framed window's position off by its
# frame), then the frame's extents.
geometry() {
  local info extents
  info=$(xwininfo -id "$win")
  extents=$(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  echo "$(awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2} /^ *Width/ {w=$2} /^ *Height/ {h=$2}
    END {print x+0, y+0, w+0, h+0}' <<<"$info") $extents"
}
inside() {
  read -r x y w h left right top bottom <<<"$(geometry)"
  [ $((y - top)) -ge 24 ] && [ $((y + h + bottom)) -le 600 ] && [ $((x - left)) -ge 0 ] && [ $((x + w + right)) -le 800 ]
}
wait_for 10 inside || fail "the window and its frame leave the work area (x y w h left right top bottom): $(geometry)"
read -r x y w h left right top bottom <<<"$(geometry)"
[ "$top" -gt 0 ] || fail "openbox drew no title bar: $(geometry)"
# Capped, not shrunk further than the room it has.
[ $((h + top + bottom)) -eq 576 ] || fail "the window is not as tall as the work area allows: $(geometry)"
[ $((w + left + right)) -eq 800 ] || fail "the window is not as wide as the screen: $(geometry)"
shots=${LUMETRA_BINARY_DIR:-$data}/desktop-screens
mkdir -p "$shots"
import -window root "$shots/small-screen-welcome.png"
echo "PASS"
