#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12 (run as root),
# and the further packages named as arguments; only what is missing. The icons are
# drawn with numpy; the installed tree's tests validate the desktop files and the
# manual pages, and run GNU parallel (and rsync, which it moves files with).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev libstb-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev xvfb xauth imagemagick poppler-utils
  clang clang-format libimage-exiftool-perl
  python3-numpy desktop-file-utils appstream man-db parallel rsync
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
