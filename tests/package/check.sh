#!/usr/bin/env bash
# Builds the Debian package (scripts/package) and checks it as a desktop uses it: unpacked into a
# temporary root, the package is named and versioned from the program, declares what the program
# needs, holds a valid desktop entry whose program and icon it also holds, and the program started
# from the entry's command line ends through the tray's "Esci" with status 0.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "package check: $*" >&2
  exit 1
}

deb=$(scripts/package)
root=$(mktemp -d /tmp/quelto-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quelto-drive-desktop ]] || fail "package name $(field Package)"
[[ $(field Version) == 0.2.1 ]] || fail "version $(field Version)"
[[ $(basename "$deb") == quelto-drive-desktop_0.2.1_$(dpkg --print-architecture).deb ]] || fail "file name $deb"
# The tray library is loaded at run time, so only its declaration brings it; the others are
# found from what the program links.
depends=", $(field Depends),"
for needed in "libayatana-appindicator3-1 | libappindicator3-1" libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0; do
  [[ $depends == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done

entries=("$root"/usr/share/applications/*.desktop)
[ ${#entries[@]} -eq 1 ] && [ -f "${entries[0]}" ] || fail "expected one desktop entry, found ${entries[*]}"
entry=${entries[0]}
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Name) == "Quelto Drive" ]] || fail "Name=$(key Name)"
[[ $(key Terminal) == false ]] || fail "Terminal=$(key Terminal)"
# Nothing beyond what the program's settings give: no category, no description.
keys=$(grep -o '^[A-Za-z]*=' "$entry" | tr -d = | sort | xargs)
[[ $keys == "Exec Icon Name Terminal Type" ]] || fail "the entry's keys are $keys"

read -ra command <<<"$(key Exec)"
program=$(PATH="$root/usr/bin" command -v "${command[0]}") || fail "Exec=$(key Exec) names no program of the package"
icons="$root/usr/share/icons/hicolor"
for folder_pixels in 32x32:32x32 128x128:128x128 128x128@2:256x256; do
  icon="$icons/${folder_pixels%%:*}/apps/$(key Icon).png"
  [ -f "$icon" ] || fail "Icon=$(key Icon) has no $icon"
  [[ $(identify -format %wx%h "$icon") == "${folder_pixels#*:}" ]] || fail "$icon is not ${folder_pixels#*:} pixels"
done
# Only builds that accept the WebDriver argument carry its text.
! grep -qaF -- --automation "$program" || fail "the packaged program accepts --automation"

home="$root/home"
mkdir -p "$home"
status=0
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  PATH="$root/usr/bin:$PATH" tests/shell/with_display.sh tests/package/quit_from_tray.sh "${command[@]}" || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with status $status after \"Esci\""
echo "package check: $(basename "$deb") passed"
