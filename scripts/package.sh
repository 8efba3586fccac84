#!/usr/bin/env bash
# Builds the Debian package from build/ (cpack -G DEB) and checks it: every
# file it installs, unpacked into a scratch root with dpkg -x, against the
# list below; the unpacked program runs from there; its control fields; the
# desktop entry, the icons, the AppStream metadata and the manual page; and
# lintian, which may report no error and no warning. Prints the package's
# path.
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

sizes="16 32 48 64 128 256"
metainfo="usr/share/metainfo/example.zandrel.talvorin.metainfo.xml"
expected="$(
  cat <<LIST
usr/bin/talvorin
usr/share/applications/talvorin.desktop
usr/share/doc/talvorin/changelog.Debian.gz
usr/share/doc/talvorin/copyright
usr/share/icons/hicolor/scalable/apps/talvorin.svg
usr/share/lintian/overrides/talvorin
usr/share/man/man1/talvorin.1.gz
$metainfo
usr/share/talvorin/HAND-M.CUR
usr/share/talvorin/Samples/How Talvorin Works.pptx
usr/share/talvorin/Samples/Tips and Tricks.pptx
usr/share/talvorin/Samples/Welcome to Talvorin.pptx
usr/share/talvorin/drag.ico
usr/share/talvorin/talvorin.png
LIST
  for size in $sizes; do echo "usr/share/icons/hicolor/${size}x${size}/apps/talvorin.png"; done
)"
expected="$(LC_ALL=C sort <<<"$expected")"
actual="$(cd "$scratch" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the installed files differ from the list (< expected, > packaged)"
fi

# The unpacked program runs and reads the packaged samples.
version="$("$scratch/usr/bin/talvorin" --version)"
upstream="$(dpkg-deb -f "$deb" Version)"
upstream="${upstream%-*}"
[ "$version" = "talvorin $upstream" ] || fail "--version says '$version'"
text="$("$scratch/usr/bin/talvorin" text "$scratch/usr/share/talvorin/Samples/Welcome to Talvorin.pptx")"
case "$text" in "Welcome to Talvorin"*) ;; *) fail "the packaged sample reads as '${text:0:40}'" ;; esac

# Depends: the linked libraries from dpkg-shlibdeps and what the program
# starts or reads, each package once.
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in lame espeak-ng-data libflite1 xdg-utils libqt6widgets6 libzip4 libsoxr0 libebur128-1; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
twice="$(sed 's/, /\n/g' <<<"$depends" | sed 's/ .*//' | sort | uniq -d)"
[ -z "$twice" ] || fail "Depends names $twice more than once: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "libreoffice-impress-nogui" ] ||
  fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)'"

# The desktop entry opens files with the program ("Open with"), for the
# presentation types the AppStream metadata names, no more and no fewer.
desktop="$scratch/usr/share/applications/talvorin.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
grep -qx "Exec=talvorin %F" "$desktop" && grep -qx "Icon=talvorin" "$desktop" ||
  fail "the desktop entry does not start talvorin with its icon and the files"
desktop_types="$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | LC_ALL=C sort)"
metainfo_types="$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$scratch/$metainfo" | LC_ALL=C sort)"
[ -n "$desktop_types" ] && [ "$desktop_types" = "$metainfo_types" ] ||
  fail "the desktop entry's MimeType and the AppStream media types differ"
appstreamcli validate --no-net "$scratch/$metainfo" >/dev/null ||
  fail "the AppStream metadata is not valid: $(appstreamcli validate --no-net "$scratch/$metainfo")"
grep -q "<release version=\"$upstream\"" "$scratch/$metainfo" ||
  fail "the AppStream metadata names no release $upstream"
# Each PNG icon is as large as its folder says (width and height from its
# header).
for size in $sizes; do
  png="$scratch/usr/share/icons/hicolor/${size}x${size}/apps/talvorin.png"
  read -r w h <<<"$(od -An -tu4 --endian=big -j16 -N8 "$png")"
  [ "$w $h" = "$size $size" ] || fail "the ${size}x${size} icon is ${w}x${h}"
done

if command -v man >/dev/null; then
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/usr/share/man/man1/talvorin.1.gz" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
  for section in SYNOPSIS "THE WINDOW" COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$scratch/usr/share/man/man1/talvorin.1.gz" 2>/dev/null |
      grep -qx "$section" || fail "the manual page has no $section section"
  done
fi

# Debian's own checks of the package: any error or warning fails (the
# overrides in debian/talvorin.lintian-overrides say why each one is there).
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >&2 ||
  fail "lintian reports errors or warnings (above)"
echo "$deb"
