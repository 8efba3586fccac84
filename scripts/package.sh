#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack -G DEB) and checks it: every
# file it installs, unpacked into a scratch root with dpkg -x, against the
# list below; the unpacked program runs from there; its control fields; the
# desktop entry and the manual page. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || ./scripts/build.sh
cmake --build build -j2 >/dev/null
rm -f build/talvorin_*.deb
(cd build && cpack -G DEB >/dev/null)
deb="$(ls build/talvorin_*.deb)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
fail() { echo "package.sh: $deb: $*" >&2; exit 1; }

expected="usr/bin/talvorin
usr/lib/talvorin/HAND-M.CUR
usr/lib/talvorin/Samples/How Talvorin Works.pptx
usr/lib/talvorin/Samples/Tips and Tricks.pptx
usr/lib/talvorin/Samples/Welcome to Talvorin.pptx
usr/lib/talvorin/drag.ico
usr/lib/talvorin/talvorin
usr/lib/talvorin/talvorin.png
usr/share/applications/talvorin.desktop
usr/share/icons/hicolor/64x64/apps/talvorin.png
usr/share/man/man1/talvorin.1.gz"
actual="$(cd "$scratch" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the installed files differ from the list (< expected, > packaged)"
fi
[ "$(readlink "$scratch/usr/bin/talvorin")" = "../lib/talvorin/talvorin" ] ||
  fail "usr/bin/talvorin is not a link to ../lib/talvorin/talvorin"

# The unpacked program runs through its link and finds its own folder.
version="$("$scratch/usr/bin/talvorin" --version)"
[ "$version" = "talvorin $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
text="$("$scratch/usr/bin/talvorin" text "$scratch/usr/lib/talvorin/Samples/Welcome to Talvorin.pptx")"
case "$text" in "Welcome to Talvorin"*) ;; *) fail "the packaged sample reads as '${text:0:40}'" ;; esac

depends="$(dpkg-deb -f "$deb" Depends)"
for needed in lame espeak-ng-data libflite1 xdg-utils libqt6widgets6 libzip4 libsoxr0 libebur128-1; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "libreoffice-impress-nogui" ] ||
  fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)'"

desktop="$scratch/usr/share/applications/talvorin.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
fi
grep -qx "Exec=talvorin" "$desktop" && grep -qx "Icon=talvorin" "$desktop" ||
  fail "the desktop entry does not start talvorin with its icon"
if command -v man >/dev/null; then
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/usr/share/man/man1/talvorin.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
  for section in SYNOPSIS "THE WINDOW" COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$scratch/usr/share/man/man1/talvorin.1.gz" 2>/dev/null |
      grep -qx "$section" || fail "the manual page has no $section section"
  done
fi
echo "$deb"
