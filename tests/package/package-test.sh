#!/usr/bin/env bash
# Makes the Debian packages of a build tree in a scratch folder, unpacks them there with dpkg -x
# (they are never installed on this machine) and checks what a user gets from them: the files of
# each package, the conffiles, the compressed man pages and their completeness, the units, the
# hardening of the programs, and lintian's verdict where lintian is installed.
#
# Usage: package-test.sh <build dir> <source dir> <hardening>
#   hardening: full (release tree: PIE, RELRO, bind-now, stack protector, _FORTIFY_SOURCE),
#              stack-protector (unoptimised tree: all but _FORTIFY_SOURCE, which needs -O),
#              link (sanitizer tree: PIE, RELRO, bind-now; it keeps its own compile flags).
# `ctest -R '^package$'` in build/ (scripts/build) runs the full check on release binaries.
# No pipefail: `producer | grep -q` would fail on the producer's SIGPIPE once grep has its match.
set -eu
build="$1"
source="$2"
hardening="$3"

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "package test skipped: dpkg-deb is not installed (Debian's dpkg makes and reads the packages)"
  exit 77
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack did not make the packages"; }
bridge_deb="$(ls "$scratch"/out/quillmarsh_*.deb 2>/dev/null)" || fail "cpack made no quillmarsh package"
tools_deb="$(ls "$scratch"/out/quillmarsh-devtools_*.deb 2>/dev/null)" || fail "cpack made no quillmarsh-devtools package"
[ "$(ls "$scratch"/out/*.deb | wc -l)" -eq 2 ] || fail "expected two packages, got: $(ls "$scratch"/out/*.deb)"

field() { dpkg-deb --field "$1" "$2"; }
[ "$(field "$bridge_deb" Package)" = quillmarsh ] || fail "the bridge's package is not called quillmarsh"
[ "$(field "$tools_deb" Package)" = quillmarsh-devtools ] || fail "the tools' package is not called quillmarsh-devtools"
field "$bridge_deb" Depends | grep -q 'libqt6core6' || fail "no Qt dependency in: $(field "$bridge_deb" Depends)"
field "$bridge_deb" Depends | grep -q 'qt6-qpa-plugins' || fail "the display plugins are not a dependency"
deb_version="$(field "$bridge_deb" Version)"
[ "$(field "$tools_deb" Version)" = "$deb_version" ] || fail "the two packages differ in version"

# Control texts: a synopsis and description lines an 80-column terminal shows whole.
for deb in "$bridge_deb" "$tools_deb"; do
  description="$(field "$deb" Description)"
  synopsis="$(echo "$description" | head -1)"
  [ "${#synopsis}" -le 79 ] || fail "$(basename "$deb"): synopsis of ${#synopsis} characters"
  [ "$(echo "$description" | wc -l)" -ge 3 ] || fail "$(basename "$deb"): no long description"
  echo "$description" | tail -n +2 | awk 'length($0) > 80 { bad = 1 } END { exit bad }' \
    || fail "$(basename "$deb"): a description line is longer than 80 characters"
done

# Each package holds exactly its own files: the shop's package no developer tool, and the
# reverse.
listing() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort; }
expect_bridge="/etc/xdg/autostart/quillmarsh.desktop
/usr/bin/quillmarsh
/usr/lib/systemd/system/quillmarsh@.service
/usr/lib/systemd/user/quillmarsh.service
/usr/share/applications/quillmarsh.desktop
/usr/share/doc/quillmarsh/README.md
/usr/share/doc/quillmarsh/changelog.Debian.gz
/usr/share/doc/quillmarsh/copyright
/usr/share/icons/hicolor/256x256/apps/quillmarsh.png
/usr/share/lintian/overrides/quillmarsh
/usr/share/man/man1/quillmarsh.1.gz"
expect_tools="/usr/bin/quillmarsh-devservice
/usr/bin/quillmarsh-devsim
/usr/share/doc/quillmarsh-devtools/changelog.Debian.gz
/usr/share/doc/quillmarsh-devtools/copyright
/usr/share/lintian/overrides/quillmarsh-devtools
/usr/share/man/man1/quillmarsh-devservice.1.gz
/usr/share/man/man1/quillmarsh-devsim.1.gz"
[ "$(listing "$bridge_deb")" = "$expect_bridge" ] \
  || fail "files of quillmarsh differ: $(diff <(echo "$expect_bridge") <(listing "$bridge_deb") | grep '^[<>]' | tr '\n' ' ')"
[ "$(listing "$tools_deb")" = "$expect_tools" ] \
  || fail "files of quillmarsh-devtools differ: $(diff <(echo "$expect_tools") <(listing "$tools_deb") | grep '^[<>]' | tr '\n' ' ')"

# Every file under /etc is a conffile, so an administrator's edit survives an upgrade.
control_file() { dpkg-deb --ctrl-tarfile "$1" | tar -xO "./$2" 2>/dev/null || true; }
[ "$(control_file "$bridge_deb" conffiles)" = /etc/xdg/autostart/quillmarsh.desktop ] \
  || fail "conffiles of quillmarsh: '$(control_file "$bridge_deb" conffiles)'"
for deb in "$bridge_deb" "$tools_deb"; do
  if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'postinst|preinst|postrm|prerm'; then
    fail "$(basename "$deb") runs scripts on install"
  fi
done

root="$scratch/root"
dpkg -x "$bridge_deb" "$root"
dpkg -x "$tools_deb" "$root"

# The programs run from the unpacked tree and tell their version.
want="$("$build/quillmarsh" --version)"
[ "$("$root/usr/bin/quillmarsh" --version)" = "$want" ] || fail "unpacked quillmarsh --version differs from '$want'"
echo "$want" | grep -Eq '^quillmarsh [0-9]+\.[0-9]+\.[0-9]+ \(build [1-9][0-9]*\)$' || fail "odd version line '$want'"
for tool in quillmarsh-devservice quillmarsh-devsim; do
  "$root/usr/bin/$tool" --version | grep -q "^$tool " || fail "$tool --version"
done

# Hardening, read from the programs themselves.
for program in quillmarsh quillmarsh-devservice quillmarsh-devsim; do
  elf="$root/usr/bin/$program"
  readelf -hW "$elf" | grep -Eq 'Type: +DYN ' || fail "$program is not a position-independent executable"
  readelf -lW "$elf" | grep -q 'GNU_RELRO' || fail "$program has no RELRO segment"
  readelf -dW "$elf" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$program is not bound now"
  symbols="$(readelf --dyn-syms -W "$elf")"
  case "$hardening" in
    full | stack-protector)
      echo "$symbols" | grep -q ' __stack_chk_fail' || fail "$program is built without the stack protector" ;;&
    full)
      echo "$symbols" | grep -Eq ' __[a-z0-9_]+_chk(@|$| )' || fail "$program calls no fortified function" ;;
  esac
done
case "$hardening" in
  full) echo "hardening: PIE, RELRO, bind-now, stack protector, _FORTIFY_SOURCE" ;;
  stack-protector) echo "hardening: PIE, RELRO, bind-now, stack protector; _FORTIFY_SOURCE not checked: this tree is not optimised" ;;
  *) echo "hardening: PIE, RELRO, bind-now; stack protector and _FORTIFY_SOURCE not checked: this is a sanitizer tree (scripts/package builds a release tree, where this test checks them)" ;;
esac

# Menu entry and session autostart: valid, and pointing at what the package installs.
# The autostart's start says it is one, so that it ends quietly beside a bridge run as a service.
for entry in "$root/usr/share/applications/quillmarsh.desktop" "$root/etc/xdg/autostart/quillmarsh.desktop"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  exec_line='Exec=quillmarsh'
  [ "$entry" = "$root/etc/xdg/autostart/quillmarsh.desktop" ] && exec_line='Exec=quillmarsh --autostart'
  grep -qx "$exec_line" "$entry" || fail "$entry does not start quillmarsh as $exec_line"
  grep -qx 'Icon=quillmarsh' "$entry" || fail "$entry has another icon"
done

# The headless bridge: a user unit for every user and a system unit for a chosen one, enabled
# by nobody.
unit="$root/usr/lib/systemd/user/quillmarsh.service"
grep -qx 'ExecStart=quillmarsh --headless' "$unit" || fail "the user unit does not start the headless bridge"
grep -qx 'WantedBy=default.target' "$unit" || fail "the user unit cannot be enabled for the session"
template="$root/usr/lib/systemd/system/quillmarsh@.service"
grep -qx 'User=%i' "$template" || fail "the system unit does not run as the user it is started for"
grep -qx 'ExecStart=quillmarsh --headless' "$template" || fail "the system unit does not start the headless bridge"
grep -qx 'WantedBy=multi-user.target' "$template" || fail "the system unit cannot be enabled for the boot"
if grep -Eq '^(Group|DynamicUser|ProtectHome|PrivateUsers)=' "$template"; then
  fail "the system unit keeps the bridge from the user's groups or home"
fi
if find "$root" -path '*.wants*' | grep -q .; then fail "the package enables a unit"; fi

# Man pages and changelogs: compressed with gzip -9n (no name, no time stamp), one per program.
for gz in usr/share/man/man1/quillmarsh.1.gz usr/share/man/man1/quillmarsh-devservice.1.gz \
  usr/share/man/man1/quillmarsh-devsim.1.gz usr/share/doc/quillmarsh/changelog.Debian.gz \
  usr/share/doc/quillmarsh-devtools/changelog.Debian.gz; do
  gzip -t "$root/$gz" || fail "$gz is not gzip"
  # Header bytes 3 (flags: FNAME) and 4-7 (time stamp) are zero.
  [ "$(od -An -tx1 -j3 -N5 "$root/$gz" | tr -d ' \n')" = 0000000000 ] || fail "$gz carries a name or a time stamp"
done
for program in quillmarsh quillmarsh-devservice quillmarsh-devsim; do
  zcat "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g' | grep -q "^\.TH ${program^^} 1 " \
    || fail "$program.1 is not the manual page of $program"
done
for doc in quillmarsh quillmarsh-devtools; do
  zcat "$root/usr/share/doc/$doc/changelog.Debian.gz" | head -1 | grep -q "^quillmarsh ($deb_version) " \
    || fail "the changelog of $doc does not begin with version $deb_version"
  head -1 "$root/usr/share/doc/$doc/copyright" \
    | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "the copyright of $doc is not in the machine-readable format"
done

# The bridge's man page holds every switch, command and command option the program's own help
# names, every environment variable the sources read, and the sections an administrator looks for.
page="$scratch/quillmarsh.1"
zcat "$root/usr/share/man/man1/quillmarsh.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g' >"$page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES; do
  grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || fail "the man page has no $section section"
done
help="$("$root/usr/bin/quillmarsh" --help)
$("$root/usr/bin/quillmarsh" devices --help)
$("$root/usr/bin/quillmarsh" login --help)
$("$root/usr/bin/quillmarsh" status --help)
$("$root/usr/bin/quillmarsh" doctor --help)"
for switch in $(echo "$help" | grep -oE -- '(^| |\[)--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u); do
  grep -qF -- "$switch" "$page" || fail "the man page does not mention $switch"
done
commands="$(sed -n 's/^\.B \(login\|devices [a-z]*\|status\|doctor\)\( .*\)\{0,1\}$/\1/p' "$page" | sort -u)"
for command in $("$root/usr/bin/quillmarsh" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
  if [ "$command" = devices ]; then
    for action in $("$root/usr/bin/quillmarsh" devices --help | sed -n 's/.*quillmarsh devices \([a-z]*\).*/\1/p'); do
      echo "$commands" | grep -qx "devices $action" || fail "the man page does not describe 'devices $action'"
    done
  else
    echo "$commands" | grep -qx "$command" || fail "the man page does not describe '$command'"
  fi
done
for variable in $(grep -rhoE '"QUILLMARSH_[A-Z_]+"' "$source/src" | tr -d '"' | sort -u); do
  sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$page" | grep -q "$variable" || fail "ENVIRONMENT does not explain $variable"
done
for file in printer_app.db .enc_key logs/quillmarsh.log instance.lock control/bridge.sock; do
  sed -n '/^\.SH FILES/,/^\.SH /p' "$page" | grep -qF "$file" || fail "FILES does not name $file"
done
if command -v man >/dev/null 2>&1; then
  for program in quillmarsh quillmarsh-devservice quillmarsh-devsim; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$program.1.gz" \
      2>"$scratch/man.err" >/dev/null || true
    [ ! -s "$scratch/man.err" ] || fail "groff warns about $program.1: $(cat "$scratch/man.err")"
  done
fi

[ -s "$root/usr/share/doc/quillmarsh/README.md" ] || fail "missing README"

# lintian: no error and no warning (the two packages' notes are printed for the record).
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning --display-info "$bridge_deb" "$tools_deb" >"$scratch/lintian.log" 2>&1 \
    || { cat "$scratch/lintian.log" >&2; fail "lintian finds errors or warnings"; }
  echo "lintian $(lintian --version | awk '{print $2}'): no error, no warning"
  grep -v 'running with root privileges' "$scratch/lintian.log" || true
else
  echo "lintian is not installed: its check is skipped (scripts/deps installs it)"
fi
echo "package test: $(basename "$bridge_deb") and $(basename "$tools_deb") ok"
