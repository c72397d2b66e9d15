#!/usr/bin/env bash
# Self-update of an installed copy on a real desktop, against the loopback update host with archives signed by
# minisign: an archive whose signature does not match is refused and nothing on disk changes; a good one
# replaces the installation, the running instance ends, and the new version starts in its place.
set -euo pipefail
app=$1
. "$(dirname "$0")/desktop_lib.sh"
app_log=$data/user/logs/Lumetra.log
fingerprint() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

# The installed copy: the real application (the launcher, the core, its view host and its clipboard keeper) in
# a marked installation directory.
install=$data/Lumetra
mkdir -p "$install/bin"
cp "$app" "$install/bin/lumetra"
for exe in lumetra-core lumetra-view lumetra-clipboard-keeper; do cp "$(dirname "$app")/$exe" "$install/bin/$exe"; done
touch "$install/.lumetra-app"
printf '0.7.1' >"$install/VERSION"

# The update host, its key, and two releases of 0.8.0: one tampered with after signing, one good. The new
# version is a stand-in that writes down its version and the options it was started with.
mkdir -p "$data/www/good" "$data/www/tampered" "$data/stage/bin"
minisign -G -W -p "$data/update.pub" -s "$data/update.key" >/dev/null
touch "$data/stage/.lumetra-app"
printf '0.8.0' >"$data/stage/VERSION"
cat >"$data/stage/bin/lumetra" <<'SH'
#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "0.8.0" "$@" >"$dir/../../started"
SH
for exe in lumetra-core lumetra-view lumetra-clipboard-keeper; do printf '#!/bin/sh\nexit 0\n' >"$data/stage/bin/$exe"; done
chmod +x "$data/stage/bin/"*
head -c 200000 /dev/urandom >"$data/stage/filler.bin"
python3 "$root/testing/update-host/host.py" --root "$data/www" --port 0 >"$data/host.out" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^PORT ' "$data/host.out" || fail "update host did not start"
host="http://127.0.0.1:$(sed -n 's/^PORT //p' "$data/host.out" | head -1)"
arch=$(uname -m)
for name in good tampered; do
  tar -czf "$data/www/$name/lumetra.tar.gz" -C "$data/stage" .
  minisign -S -s "$data/update.key" -m "$data/www/$name/lumetra.tar.gz" -x "$data/www/$name/lumetra.tar.gz.minisig" >/dev/null
  sig=$(base64 -w0 "$data/www/$name/lumetra.tar.gz.minisig")
  echo "{\"version\": \"0.8.0\", \"notes\": \"\", \"pub_date\": \"2026-12-01T10:00:00Z\", \"platforms\": {\"linux-$arch\": {\"url\": \"$host/$name/lumetra.tar.gz\", \"signature\": \"$sig\"}}}" >"$data/www/$name/latest.json"
done
python3 - "$data/www/tampered/lumetra.tar.gz" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 1
open(path, "wb").write(bytes(data))
PY
key=$(base64 -w0 "$data/update.pub")

# Installing and restarting by itself, as the user chose.
mkdir -p "$data/user/data"
echo '{"autoCheckUpdates": true, "autoDownloadUpdates": true, "autoApplyUpdates": true}' >"$data/user/data/settings.json"
start_tray_host

# 1. The tampered archive: refused, the application keeps running, the installation is untouched.
echo "{\"updateManifestUrl\": \"$host/tampered/latest.json\", \"updatePublicKey\": \"$key\"}" >"$data/endpoints.json"
before=$(fingerprint "$install")
"$install/bin/lumetra" --data-dir "$data/user" --endpoints "$data/endpoints.json" >"$data/app1.out" 2>&1 &
first=$!
pids+=($first)
wait_for 30 grep -q 'update download failed: the update.s signature does not match its contents' "$data/user/logs/Lumetra.log" ||
  fail "the tampered archive was not refused"
kill -0 $first 2>/dev/null || fail "the application ended after refusing the update"
[ "$(fingerprint "$install")" = "$before" ] || fail "the installation changed"
[ ! -e "$install.old" ] || fail "a previous version was kept although nothing was installed"
[ ! -e "$data/started" ] || fail "something was started"
kill $first
wait $first 2>/dev/null || true

# 2. The good archive: installed, the old instance ends, the new version starts with the same options.
echo "{\"updateManifestUrl\": \"$host/good/latest.json\", \"updatePublicKey\": \"$key\"}" >"$data/endpoints.json"
"$install/bin/lumetra" --data-dir "$data/user" --endpoints "$data/endpoints.json" >"$data/app2.out" 2>&1 &
second=$!
pids+=($second)
wait_for 30 test -f "$data/started" || fail "the new version did not start"
if kill -0 $second 2>/dev/null; then fail "the old instance still runs"; fi
wait $second || fail "the old instance did not end cleanly"
grep -q 'update installed, restarting' "$data/user/logs/Lumetra.log" || fail "no install line in the log"
[ "$(cat "$install/VERSION")" = "0.8.0" ] || fail "the installation holds $(cat "$install/VERSION")"
[ -x "$install/bin/lumetra-clipboard-keeper" ] || fail "the new installation has no clipboard keeper"
[ "$(cat "$install.old/VERSION")" = "0.7.1" ] || fail "the previous version was not kept beside the new one"
[ "$(sed -n 1p "$data/started")" = "0.8.0" ] || fail "another version started: $(cat "$data/started")"
[ "$(sed -n 2,5p "$data/started" | tr '\n' ' ')" = "--data-dir $data/user --endpoints $data/endpoints.json " ] ||
  fail "the new version got other options: $(cat "$data/started")"
ls -A "$data" | grep -q '^\.Lumetra\.update' && fail "unpacking left files beside the installation"
echo "update_desktop: ok"
