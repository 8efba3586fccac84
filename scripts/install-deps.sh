#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Run as root (or through sudo) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config
  libzip-dev libpugixml-dev libpcre2-dev libtag1-dev libespeak-ng-dev espeak-ng-data espeak-ng
  flite1-dev libsoxr-dev flite libebur128-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-liberation
  xvfb x11-apps netpbm xdotool
  xdg-utils desktop-file-utils dpkg-dev man-db lintian appstream
  libgtest-dev googletest
  lame mpg123 sox
  zip unzip bc time
  clang libclang-rt-14-dev
  openssh-server openssh-client parallel python3-yaml
  nlohmann-json3-dev libcli11-dev
)
if [ "${TALVORIN_WITH_OFFICE:-0}" = "1" ]; then
  PKGS+=(libreoffice-impress-nogui)
fi
# The optional speech engines RHVoice and SVOX Pico live in Debian's
# non-free component: with TALVORIN_WITH_NONFREE=1 (the test command) the
# component is added to apt's sources and the engines installed, so that
# their tests run.
if [ "${TALVORIN_WITH_NONFREE:-0}" = "1" ]; then
  PKGS+=(librhvoice5 rhvoice-english libttspico0 libttspico-data)
  nonfree=/etc/apt/sources.list.d/talvorin-nonfree.sources
  if [ ! -e "$nonfree" ]; then
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
      "Components: contrib non-free" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $SUDO tee "$nonfree" >/dev/null
  fi
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # Another package manager (unattended upgrades on a fresh machine) may
  # hold dpkg's lock for a while: wait for it instead of failing. The lock
  # of the package lists is not waited for by apt itself, so the update is
  # tried again for a while.
  for try in $(seq 60); do
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update && break
    [ "$try" -lt 60 ] || exit 1
    sleep 15
  done
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
