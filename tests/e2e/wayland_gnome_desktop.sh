#!/usr/bin/env bash
# GNOME on Wayland (headless mutter: no shortcut portal, no XWayland, no virtual keyboard for other clients): the
# Settings offer of GNOME's custom shortcuts writes both through GSettings, for the current hotkeys, and takes them
# out again; the action such a shortcut runs corrects a sentence selected in a Wayland-native GTK window through
# accessibility, read and replaced without a keystroke.
set -euo pipefail
app=$1
here=$(dirname "$0")
. "$here/desktop_lib.sh"
. "$here/wayland_lib.sh"

desktop=GNOME
gsettings_backend=keyfile
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
app_env=(QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port)
start_model_service
start_wayland_session mutter
start_app_on_wayland en
in_main() { node --experimental-websocket "$here/app_page.mjs" "$port" main "$1"; }

schema=org.gnome.settings-daemon.plugins.media-keys
ours=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/lumetra-correct/
entry() { as_user gsettings get "$schema.custom-keybinding:$ours" "$1"; }
in_main "window.lumetra.invoke('desktop.hotkeyMeans')" | grep -q '"gnome":{"added":false}' ||
  fail "GNOME's shortcuts are not offered: $(in_main "window.lumetra.invoke('desktop.hotkeyMeans')")"
in_main "window.lumetra.invoke('desktop.addGnomeShortcuts')" | grep -q '"added":true' || fail "the shortcuts were not added"
as_user gsettings get $schema custom-keybindings | grep -q "$ours" || fail "not listed: $(as_user gsettings get $schema custom-keybindings)"
[ "$(entry binding)" = "'<Control><Shift>c'" ] || fail "binding $(entry binding)"
[ "$(entry command)" = "'$app action correct'" ] || fail "command $(entry command)"

# What GNOME runs on the shortcut (here with the test's data folder): the selection corrected in place.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "usage": {"prompt": 120, "completion": 40}}'
as_user_exec GDK_BACKEND=wayland python3 "$here/wayland_text_app.py" "She go to school every day." >"$data/text.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "text window has no focus: $(cat "$data/text.out")"
wait_for 20 as_user /usr/bin/python3 "$here/accessible_focus.py" || fail "the text window is not on the accessibility bus"
as_user "$app" --data-dir "$app_data" action correct
wait_for 30 grep -q 'flow complete' "$app_log" || fail "the flow did not complete"
grep -q 'AX read OK' "$app_log" || fail "the accessibility path was not taken"
wait_for 10 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" ||
  fail "the selection was not replaced: $(cat "$data/text.out")"
[ "$(db "SELECT count(*) FROM corrections")" = 1 ] || fail "the correction is not stored"

in_main "window.lumetra.invoke('desktop.removeGnomeShortcuts')" | grep -q '"added":false' || fail "not removed"
as_user gsettings get $schema custom-keybindings | grep -q "$ours" && fail "still listed after removal"
echo "wayland gnome: ok"
