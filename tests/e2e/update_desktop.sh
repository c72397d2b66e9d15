#!/usr/bin/env bash
# Self-update of an installed copy on a real desktop, against the loopback update host with archives signed by
# minisign (the trusted comment names the version and the file): an archive whose signature does not match, and
# a signed older release published as newer, are refused and nothing on disk changes; a release whose core
# cannot start is rolled back, the old version runs again, says so and never installs it again; a good one
# replaces the installation, the running instance ends, and the new version starts in its place.
set -euo pipefail
app=$1
. "$(dirname "$0")/desktop_lib.sh"
app_log=$data/user/logs/Lumetra.log
fingerprint() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }
# The process running this exact executable of the scratch installation (the one a watcher started).
pid_of() { for p in /proc/[0-9]*; do if [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ]; then echo "${p#/proc/}"; fi; done; }

# The installed copy: the real application (the launcher, the core, its view host and its clipboard keeper) in
# a marked installation directory.
install=$data/Lumetra
mkdir -p "$install/bin"
cp "$app" "$install/bin/lumetra"
for exe in lumetra-core lumetra-view lumetra-clipboard-keeper; do cp "$(dirname "$app")/$exe" "$install/bin/$exe"; done
touch "$install/.lumetra-app"
printf '0.7.1' >"$install/VERSION"

# The update host and its key. A good release of 0.8.0 is a stand-in that marks its start as the core does and
# writes down its version and the options it was started with; a broken 0.9.0 has the real launcher and a core
# that exits at once.
minisign -G -W -p "$data/update.pub" -s "$data/update.key" >/dev/null
python3 "$root/testing/update-host/host.py" --root "$data/www" --port 0 >"$data/host.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^PORT ' "$data/host.out" || fail "update host did not start"
host="http://127.0.0.1:$(sed -n 's/^PORT //p' "$data/host.out" | head -1)"
arch=$(uname -m)
stage_release() { # DIR VERSION: a complete installation of stand-ins
  mkdir -p "$1/bin"
  touch "$1/.lumetra-app"
  printf '%s' "$2" >"$1/VERSION"
  for exe in lumetra lumetra-core lumetra-view lumetra-clipboard-keeper; do printf '#!/bin/sh\nexit 0\n' >"$1/bin/$exe"; done
  head -c 200000 /dev/urandom >"$1/filler.bin"
}
stage_release "$data/stage/good" 0.8.0
cat >"$data/stage/good/bin/lumetra" <<'SH'
#!/bin/sh
install=$(cd "$(dirname "$0")/.." && pwd)
if [ -d "$install.old" ]; then : >"$install.old/.lumetra-started"; fi
printf '%s\n' "0.8.0" "$@" >"$install/../started"
SH
stage_release "$data/stage/broken" 0.9.0
cp "$app" "$data/stage/broken/bin/lumetra"
printf '#!/bin/sh\nexit 1\n' >"$data/stage/broken/bin/lumetra-core"
stage_release "$data/stage/older" 0.7.0
chmod +x "$data"/stage/*/bin/*
publish() { # NAME STAGE MANIFEST-VERSION
  mkdir -p "$data/www/$1"
  local archive=$data/www/$1/lumetra.tar.gz
  tar -czf "$archive" -C "$data/stage/$2" .
  minisign -S -s "$data/update.key" -m "$archive" -x "$archive.minisig" \
    -t "timestamp:$(date +%s)	file:lumetra.tar.gz	version:$(cat "$data/stage/$2/VERSION")" >/dev/null
  local sig
  sig=$(base64 -w0 "$archive.minisig")
  echo "{\"version\": \"$3\", \"notes\": \"\", \"pub_date\": \"2026-12-01T10:00:00Z\", \"platforms\": {\"linux-$arch\": {\"url\": \"$host/$1/lumetra.tar.gz\", \"signature\": \"$sig\"}}}" >"$data/www/$1/latest.json"
}
publish good good 0.8.0
publish tampered good 0.8.0
publish older older 0.9.0
publish broken broken 0.9.0
python3 - "$data/www/tampered/lumetra.tar.gz" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 1
open(path, "wb").write(bytes(data))
PY
key=$(base64 -w0 "$data/update.pub")
point_at() { echo "{\"updateManifestUrl\": \"$host/$1/latest.json\", \"updatePublicKey\": \"$key\"}" >"$data/endpoints.json"; }
start_installed() { # OUT: the installed copy with the user's folder and endpoints ($running)
  "$install/bin/lumetra" --data-dir "$data/user" --endpoints "$data/endpoints.json" >"$data/$1" 2>&1 &
  running=$!
  pids+=($running)
}
stop_running() { kill "$1"; wait "$1" 2>/dev/null || true; }

# Installing and restarting by itself, as the user chose.
mkdir -p "$data/user/data"
echo '{"autoCheckUpdates": true, "autoDownloadUpdates": true, "autoApplyUpdates": true}' >"$data/user/data/settings.json"
start_tray_host
before=$(fingerprint "$install")

# 1. The tampered archive and 2. a signed 0.7.0 published as 0.9.0: refused, the application keeps running, the
# installation is untouched and nothing is started.
for case in "tampered:the update.s signature does not match its contents" \
  "older:the update manifest names 0.9.0 but its signature names 0.7.0"; do
  point_at "${case%%:*}"
  start_installed "app-${case%%:*}.out"
  wait_for 30 grep -q "update download failed: ${case#*:}" "$app_log" || fail "the ${case%%:*} archive was not refused"
  kill -0 $running 2>/dev/null || fail "the application ended after refusing the ${case%%:*} update"
  [ "$(fingerprint "$install")" = "$before" ] || fail "the installation changed"
  [ ! -e "$install.old" ] || fail "a previous version was kept although nothing was installed"
  [ ! -e "$data/started" ] || fail "something was started"
  grep -q 'update installed' "$app_log" && fail "the ${case%%:*} update was installed"
  stop_running $running
done

# 3. A signed 0.9.0 whose core exits at once: installed, it never reports its start, the watcher puts 0.7.1 back
# and starts it; that version tells the user and does not install 0.9.0 again although the host still serves it.
point_at broken
start_installed app-broken.out
first=$running
wait_for 30 grep -q 'update installed, restarting' "$app_log" || fail "the broken release was not installed"
wait $first || fail "the old instance did not end cleanly"
wait_for 30 grep -q 'the update to 0.9.0 could not start and Lumetra went back to 0.7.1' "$app_log" ||
  fail "the version put back did not say so"
wait_for 30 grep -q 'update 0.9.0 skipped: it could not start before' "$app_log" || fail "0.9.0 was offered again"
restored=$(pid_of "$install/bin/lumetra-core")
[ -n "$restored" ] || fail "the previous version does not run"
pids+=($restored)
[ "$(cat "$install/VERSION")" = "0.7.1" ] || fail "the installation holds $(cat "$install/VERSION")"
[ "$(fingerprint "$install" | grep -v '/\.lumetra-update-failed$')" = "$before" ] || fail "the restored installation differs"
[ "$(head -1 "$install/.lumetra-update-failed")" = "0.9.0" ] || fail "the failed version was not written down"
[ ! -e "$install.old" ] || fail "the failed version was left beside the installation"
[ "$(grep -c 'update installed' "$app_log")" = 1 ] || fail "the broken release was installed again"
# Not a child of this script: waited for by its process entry.
kill "$restored"
wait_for 20 bash -c "! kill -0 $restored 2>/dev/null" || fail "the restored version did not end"

# 4. The good archive: installed, the old instance ends, the new version starts with the same options, reports
# its start, and the watcher removes the previous copy.
point_at good
start_installed app-good.out
second=$running
wait_for 30 test -f "$data/started" || fail "the new version did not start"
wait $second || fail "the old instance did not end cleanly"
[ "$(grep -c 'update installed, restarting' "$app_log")" = 2 ] || fail "no install line in the log"
[ "$(cat "$install/VERSION")" = "0.8.0" ] || fail "the installation holds $(cat "$install/VERSION")"
[ -x "$install/bin/lumetra-clipboard-keeper" ] || fail "the new installation has no clipboard keeper"
wait_for 10 test ! -e "$install.old" || fail "the previous version was not removed once the new one started"
[ "$(sed -n 1p "$data/started")" = "0.8.0" ] || fail "another version started: $(cat "$data/started")"
[ "$(sed -n 2,5p "$data/started" | tr '\n' ' ')" = "--data-dir $data/user --endpoints $data/endpoints.json " ] ||
  fail "the new version got other options: $(cat "$data/started")"
ls -A "$data" | grep -q '^\.Lumetra\.update' && fail "unpacking left files beside the installation"
echo "update_desktop: ok"
