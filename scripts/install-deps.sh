#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Run as root (or through sudo) on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake pkg-config
  libzip-dev libpugixml-dev libtag1-dev libespeak-ng-dev espeak-ng-data espeak-ng
  flite1-dev libsoxr-dev flite
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-liberation
  xvfb x11-apps netpbm xdotool
  xdg-utils desktop-file-utils dpkg-dev man-db lintian appstream
  libgtest-dev googletest
  lame mpg123 sox
  zip unzip bc time
  clang libclang-rt-14-dev
  openssh-server openssh-client parallel python3-yaml
)
if [ "${TALVORIN_WITH_OFFICE:-0}" = "1" ]; then
  PKGS+=(libreoffice-impress-nogui)
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
