#!/usr/bin/env bash
# Installs every Debian 12 package that building Kestrune and running its tests needs, and the
# desktop opener (xdg-utils) through which the program shows web pages and folders.
# Used by the README's commands and by CI, so both install the same list.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libarchive-dev libxcb1-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils p7zip-full zip unzip python3
  wine wine64 clang-format xdg-utils
)

# apt-get needs root; a user account asks through sudo.
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-packages.sh: run it as root (sudo is not installed)" >&2
    exit 1
  fi
  exec sudo bash "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
