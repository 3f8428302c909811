#!/usr/bin/env bash
# Makes the Debian package of this build tree in a scratch folder, unpacks it there with dpkg -x
# (it is never installed on this machine) and checks what a user gets from it.
# Usage: package-test.sh <build dir>
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack did not make the package"; }
deb="$(ls "$scratch"/out/*.deb)"
[ "$(echo "$deb" | wc -l)" -eq 1 ] || fail "expected one package, got: $deb"
dpkg-deb --field "$deb" Package | grep -qx quillmarsh || fail "the package is not called quillmarsh"
dpkg-deb --field "$deb" Depends | grep -q 'libqt6core6' || fail "no Qt dependency in: $(dpkg-deb --field "$deb" Depends)"

root="$scratch/root"
dpkg -x "$deb" "$root"

# The programs run from the unpacked tree and tell their version.
want="$("$build/quillmarsh" --version)"
[ "$("$root/usr/bin/quillmarsh" --version)" = "$want" ] || fail "unpacked quillmarsh --version differs from '$want'"
echo "$want" | grep -Eq '^quillmarsh [0-9]+\.[0-9]+\.[0-9]+ \(build [1-9][0-9]*\)$' || fail "odd version line '$want'"
for tool in quillmarsh-devservice quillmarsh-devsim; do
  "$root/usr/bin/$tool" --version | grep -q "^$tool " || fail "$tool --version"
done

# Menu entry and session autostart: valid, and pointing at what the package installs.
for entry in "$root/usr/share/applications/quillmarsh.desktop" "$root/etc/xdg/autostart/quillmarsh.desktop"; do
  [ -f "$entry" ] || fail "missing $entry"
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  grep -qx 'Exec=quillmarsh' "$entry" || fail "$entry does not start quillmarsh"
  grep -qx 'Icon=quillmarsh' "$entry" || fail "$entry has another icon"
done
[ -f "$root/usr/share/icons/hicolor/256x256/apps/quillmarsh.png" ] || fail "missing icon"

# The headless service: installed for every user, enabled by nobody.
unit="$root/usr/lib/systemd/user/quillmarsh.service"
[ -f "$unit" ] || fail "missing $unit"
grep -qx 'ExecStart=quillmarsh --headless' "$unit" || fail "the unit does not start the headless bridge"
grep -qx 'WantedBy=default.target' "$unit" || fail "the unit cannot be enabled for the session"
if find "$root" -path '*.wants*' | grep -q .; then fail "the package enables a unit"; fi
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'postinst|preinst' && fail "the package runs scripts on install"

[ -s "$root/usr/share/man/man1/quillmarsh.1" ] || fail "missing man page"
grep -q '^\.SH COMMANDS' "$root/usr/share/man/man1/quillmarsh.1" || fail "the man page lacks its commands"
[ -s "$root/usr/share/doc/quillmarsh/README.md" ] || fail "missing README"
echo "package test: $(basename "$deb") ok"
