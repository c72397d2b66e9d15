#!/usr/bin/env bash
# The Debian package as a user gets it: installed with apt on this machine, /usr/bin/lumetra started under
# Xvfb with the model emulator, a sentence corrected in a GTK editor by the installed binaries, a lumetra://
# link opened through the desktop's handler reaching the running instance, "Start at login" switched in
# Settings, an update found but never downloaded, and then the package purged: none of its files left, the
# user's folders as they were.
set -euo pipefail
here=$(dirname "$0")
deb=$(ls "${LUMETRA_DEB_DIR:?}"/lumetra_*_amd64.deb)
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "SKIP: installing the package needs root or passwordless sudo"
    exit 77
  fi
  as_root=(sudo -n)
fi
if dpkg-query -W -f='${Status}' lumetra 2>/dev/null | grep -q "install ok installed"; then
  echo "SKIP: a lumetra package is already installed here and this test would remove it"
  exit 77
fi
. "$here/../e2e/desktop_lib.sh"

# A user of their own: the standard folders under a scratch home (XDG_CONFIG_HOME moved, to see it honoured).
export HOME=$data/home XDG_CONFIG_HOME=$data/home/config-elsewhere XDG_DATA_HOME=$data/home/.local/share
unset XDG_CACHE_HOME
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
config=$XDG_CONFIG_HOME/dev.lumetra.app
userdata=$XDG_DATA_HOME/dev.lumetra.app
app_log=$userdata/logs/Lumetra.log
app=/usr/bin/lumetra
db() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])" "$config/lumetra.db" "$1"; }

export DEBIAN_FRONTEND=noninteractive
purge() { "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 purge -y -qq lumetra >/dev/null 2>&1; }
installed=0
# Whatever happens, the machine is left without the package.
trap '[ $installed = 0 ] || purge || true; cleanup' EXIT

# 1. Installed from the file, as the README says.
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$(realpath "$deb")" >"$data/apt.out" 2>&1 ||
  fail "apt-get could not install the package: $(tail -5 "$data/apt.out")"
installed=1
files=()
while read -r f; do [ -f "$f" ] || [ -L "$f" ] && files+=("$f"); done < <(dpkg -L lumetra)
[ ${#files[@]} -ge 10 ] || fail "the package installed only ${#files[@]} files"
[ -x /usr/lib/lumetra/lumetra-core ] && [ -x /usr/lib/lumetra/lumetra-view ] || fail "the executables are not in /usr/lib/lumetra"

# 2. The model service, a release 0.8.0 on a loopback update host, and the user's choices: check, download and
# install updates by themselves.
start_model_service
store_api_key
mkdir -p "$data/www/rel" "$data/stage/bin"
minisign -G -W -p "$data/update.pub" -s "$data/update.key" >/dev/null
touch "$data/stage/.lumetra-app"
printf '#!/bin/sh\nexit 0\n' >"$data/stage/bin/lumetra"
tar -czf "$data/www/rel/lumetra.tar.gz" -C "$data/stage" .
minisign -S -s "$data/update.key" -m "$data/www/rel/lumetra.tar.gz" -x "$data/www/rel/lumetra.tar.gz.minisig" >/dev/null
python3 "$root/testing/update-host/host.py" --root "$data/www" --port 0 >"$data/host.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^PORT ' "$data/host.out" || fail "update host did not start"
host="http://127.0.0.1:$(sed -n 's/^PORT //p' "$data/host.out" | head -1)"
echo "{\"version\": \"0.8.0\", \"notes\": \"\", \"pub_date\": \"2026-12-01T10:00:00Z\", \"platforms\": {\"linux-$(uname -m)\": {\"url\": \"$host/rel/lumetra.tar.gz\", \"signature\": \"$(base64 -w0 "$data/www/rel/lumetra.tar.gz.minisig")\"}}}" >"$data/www/rel/latest.json"
echo "{\"openRouterBaseUrl\": \"$llm/api/v1\", \"proxyBaseUrl\": \"$llm/v1\", \"updateManifestUrl\": \"$host/rel/latest.json\", \"updatePublicKey\": \"$(base64 -w0 "$data/update.pub")\"}" >"$data/endpoints.json"
mkdir -p "$userdata"
echo '{"autoCheckUpdates": true, "autoDownloadUpdates": true, "autoApplyUpdates": true}' >"$userdata/settings.json"

# 3. The first start makes the database; a profile (English, B1) as the first run would, and started again, as
# the desktop would start it, with the pages reachable for this test.
start_tray_host
"$app" --endpoints "$data/endpoints.json" >/dev/null 2>&1 &
boot=$!
pids+=($boot)
wait_for 20 test -f "$config/lumetra.db" || fail "no database in $config"
wait_for 20 grep -q 'tray icon initialized' "$app_log" || fail "the installed app did not start"
kill $boot
wait $boot 2>/dev/null || true
python3 - "$config/lumetra.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO language_profiles (lang_code, level, explanation_lang) VALUES ('en', 'B1', 'en')")
db.commit()
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:$port "$app" --endpoints "$data/endpoints.json" >"$data/app.out" 2>&1 &
appPid=$!
pids+=($appPid)
wait_for 20 bash -c "[ \$(grep -c 'tray icon initialized' '$app_log') -ge 2 ]" || fail "the installed app did not start again"
[ "$(readlink -f /proc/$appPid/exe)" = /usr/lib/lumetra/lumetra-core ] || fail "not the installed core: $(readlink -f /proc/$appPid/exe)"

# 4. The update check at launch finds 0.8.0 and downloads nothing: the package manager updates this copy.
wait_for 20 grep -q 'update available: 0.8.0' "$app_log" || fail "the launch check did not run"
requested=$(curl -sf "$host/_control/requests")
echo "$requested" | grep -q 'latest.json' || fail "the manifest was not asked for: $requested"
echo "$requested" | grep -q 'tar.gz' && fail "the installed copy downloaded the update: $requested"
grep -q 'update download' "$app_log" && fail "a download was tried: $(grep 'update download' "$app_log")"

# 5. A sentence corrected in a GTK editor by the installed binaries.
script_reply '{"content": {"perceived": "", "corrected": "She goes to school every day.", "errors": [{"original": "go", "fixed": "goes", "category": "grammar", "explanation": "Third person singular takes -s."}], "confidence": 0.93, "suggestions": []}, "usage": {"prompt": 120, "completion": 40}}'
# The GTK bindings are Debian's, for its own Python.
GDK_BACKEND=x11 /usr/bin/python3 "$root/tests/e2e/wayland_text_app.py" "She go to school every day." >"$data/text.out" 2>&1 &
textPid=$!
pids+=($textPid)
wait_for 10 grep -q '^FOCUSED' "$data/text.out" || fail "the GTK editor has no focus: $(cat "$data/text.out")"
xdotool key --clearmodifiers ctrl+shift+c
wait_for 30 grep -q '^TEXT She goes to school every day\.$' "$data/text.out" ||
  fail "the selection was not replaced: $(cat "$data/text.out")"
wait_for 5 bash -c "[ \"\$(python3 -c \"import sqlite3; print(sqlite3.connect('$config/lumetra.db').execute(\\\"SELECT count(*) FROM corrections WHERE corrected = 'She goes to school every day.'\\\").fetchone()[0])\")\" = 1 ]" ||
  fail "the correction is not stored"
requests | grep -q 'She go to school every day' || fail "the model never saw the text"
kill $textPid 2>/dev/null || true
xdotool key Escape

# 6. A sign-in link opened by the desktop reaches the running instance through the installed menu entry.
link='lumetra://auth/callback#error=access_denied&error_code=otp_expired'
if command -v gio >/dev/null; then
  gio mime x-scheme-handler/lumetra | grep -q 'dev.lumetra.app.desktop' ||
    fail "the installed entry does not handle lumetra:// links: $(gio mime x-scheme-handler/lumetra)"
fi
if command -v gio >/dev/null; then gio open "$link"; else xdg-open "$link"; fi
wait_for 20 grep -q 'auth callback could not be completed: expired-or-used' "$app_log" ||
  fail "the link did not reach the running instance"
installed_cores() { for p in $(pgrep -x lumetra-core); do [ "$(readlink -f /proc/$p/exe)" = /usr/lib/lumetra/lumetra-core ] && echo $p; done; }
[ "$(installed_cores)" = "$appPid" ] || fail "the link started another instance: $(installed_cores | tr '\n' ' ')"

# 7. Settings in the main window (shown by the link): the package manager's line under Updates, and "Start at
# login" switched on, off and on again as a click would.
in_main() { node --experimental-websocket "$root/tests/e2e/app_page.mjs" "$port" main "$1"; }
in_main "window.lumetra.invoke('updates.getState')" | grep -q '"packageManaged":true' || fail "the updater does not know the package manager"
# Asked to install all the same (as the update dialog would): still nothing is fetched.
in_main "window.lumetra.invoke('updates.apply')" >/dev/null
curl -sf "$host/_control/requests" | grep -q 'tar.gz' && fail "installing downloaded the update"
switch_start_at_login() {
  in_main "(async () => {
    const find = () => [...document.querySelectorAll('label')].find((l) => l.textContent.includes('Start at login'));
    if (!find()) [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Settings').click();
    while (!find() || find().querySelector('input').disabled) await new Promise((r) => setTimeout(r, 50));
    const input = find().querySelector('input');
    const was = input.checked;
    input.click();
    while ((await window.lumetra.invoke('autostart.getState')).enabled === was) await new Promise((r) => setTimeout(r, 50));
    return { now: !was, managed: document.body.textContent.includes('Installed by your package manager') };
  })()"
}
entry=$XDG_CONFIG_HOME/autostart/dev.lumetra.app.desktop
switch_start_at_login | grep -q '"now":true,"managed":true' || fail "switching on failed, or Updates does not name the package manager"
[ -f "$entry" ] || fail "no autostart entry at $entry"
grep -qx 'Exec=/usr/bin/lumetra' "$entry" || fail "the entry does not start the installed launcher: $(cat "$entry")"
desktop-file-validate "$entry" || fail "the autostart entry is not valid"
switch_start_at_login | grep -q '"now":false' || fail "switching off failed"
[ ! -e "$entry" ] || fail "the entry is still there"
switch_start_at_login | grep -q '"now":true' || fail "switching on again failed"
in_main "document.querySelector('[data-settings-section=\"updates\"]').scrollIntoView()" >/dev/null
import -window root "$LUMETRA_BINARY_DIR/e2e-package-installed.png" 2>/dev/null || true

# 8. Purged: every file the package installed is gone, and the user's folders (database, settings, logs, the
# autostart entry) are as the app left them.
kill $appPid
wait $appPid 2>/dev/null || true
fingerprint() { (cd "$HOME" && find . -type f -exec sha256sum {} + | sort); }
before=$(fingerprint)
purge || fail "the package could not be purged"
installed=0
for f in "${files[@]}"; do [ -e "$f" ] || [ -L "$f" ] && fail "$f is left after purging"; done
[ ! -e /usr/lib/lumetra ] || fail "/usr/lib/lumetra is left after purging"
[ "$(fingerprint)" = "$before" ] || fail "purging changed the user's files"
[ -f "$config/lumetra.db" ] && [ -f "$entry" ] || fail "the user's files are gone"
echo "package install: ok"
