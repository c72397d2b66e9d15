#!/usr/bin/env bash
# The package's files as Debian's tools see them: the menu entry (desktop-file-validate), the AppStream
# description (appstreamcli, offline: its screenshot and home page addresses are not fetched) and the package
# itself (lintian, no error).
set -euo pipefail
deb=$(ls "${LUMETRA_DEB_DIR:?}"/lumetra_*_amd64.deb)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dpkg-deb -x "$deb" "$work"
desktop-file-validate "$work/usr/share/applications/dev.lumetra.app.desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=lumetra %u' "$work/usr/share/applications/dev.lumetra.app.desktop" || fail "the entry does not hand links over"
grep -qx 'MimeType=x-scheme-handler/lumetra;' "$work/usr/share/applications/dev.lumetra.app.desktop" ||
  fail "the entry does not handle lumetra:// links"
# --pedantic as well: no warning, and no note either.
appstreamcli validate --no-net --pedantic "$work/usr/share/metainfo/dev.lumetra.app.metainfo.xml" ||
  fail "the AppStream description is not valid"

# The launcher where PATH finds it, beside the executables it starts; the bitmaps really are their size.
[ "$(readlink -f "$work/usr/bin/lumetra")" = "$work/usr/lib/lumetra/lumetra" ] || fail "/usr/bin/lumetra is not the launcher"
for exe in lumetra lumetra-core lumetra-view lumetra-clipboard-keeper; do
  [ -x "$work/usr/lib/lumetra/$exe" ] || fail "no $exe"
done
for size in 48 128 256; do
  png=$work/usr/share/icons/hicolor/${size}x${size}/apps/dev.lumetra.app.png
  python3 - "$png" "$size" <<'PY' || fail "the ${size} px icon is wrong"
import struct, sys
head = open(sys.argv[1], "rb").read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
assert struct.unpack(">II", head[16:24]) == (int(sys.argv[2]),) * 2, struct.unpack(">II", head[16:24])
PY
done
MANWIDTH=80 man --warnings -l "$work/usr/share/man/man1/lumetra.1.gz" 2>&1 >/dev/null | grep . && fail "the manual page has warnings"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6webenginecore6' || fail "the dependencies were not read from the executables"

# lintian refuses nothing; its warnings are shown.
lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$work/lintian.out" || true
grep -q '^E: ' "$work/lintian.out" && fail "lintian reports errors"
echo "package files: ok"
