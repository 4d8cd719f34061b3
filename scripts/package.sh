#!/usr/bin/env bash
# Builds the Debian packages (Release, for /usr, without tests) in
# build-package/ and leaves them in out/: kestrova_VERSION_ARCH.deb and
# libkestrova-dev_VERSION_ARCH.deb. Then checks what they hold: the files in
# their places, the dependencies dpkg-shlibdeps found, and the desktop entry
# and AppStream metainfo validated as installed. scripts/check-package.sh
# installs them on a fresh Debian 12. Further package names given are
# installed with what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh "$@"
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_WERROR=ON
cmake --build build-package -j "$(nproc)"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
mkdir -p out
rm -f out/kestrova_*.deb out/libkestrova-dev_*.deb
cp build-package/*.deb out/

fail() {
  echo "package: $*" >&2
  exit 1
}
runtime=$(ls out/kestrova_*.deb)
dev=$(ls out/libkestrova-dev_*.deb)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
holds() {
  contents "$1" | grep -qx "$2" || fail "$(basename "$1") does not hold $2"
}
for file in /usr/bin/kestrova /usr/bin/kestrova-app "/usr/lib/$multiarch/libkestrova.so.0" \
  /usr/share/man/man1/kestrova.1.gz /usr/share/applications/example.kestrova.App.desktop \
  /usr/share/metainfo/example.kestrova.App.metainfo.xml \
  /usr/share/icons/hicolor/256x256/apps/example.kestrova.App.png \
  /usr/share/kestrova/filter-archive.slurm; do
  holds "$runtime" "$file"
done
for file in /usr/include/kestrova/kestrova.h "/usr/lib/$multiarch/libkestrova.so" \
  "/usr/lib/$multiarch/pkgconfig/kestrova.pc" "/usr/lib/$multiarch/cmake/kestrova/kestrova-config.cmake"; do
  holds "$dev" "$file"
done
if contents "$runtime" | grep -q '^/usr/include/'; then fail "the runtime package holds headers"; fi
depends=$(dpkg-deb -f "$runtime" Depends)
for package in libc6 libstdc++6 libjpeg62-turbo libqt6widgets6; do
  [[ $depends == *"$package "* ]] || fail "kestrova does not depend on $package: $depends"
done
[[ $(dpkg-deb -f "$dev" Depends) == *"kestrova (= $(dpkg-deb -f "$runtime" Version))"* ]] ||
  fail "libkestrova-dev does not depend on its kestrova"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$runtime" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml >/dev/null
echo "Packages: $runtime $dev"
echo "kestrova depends on: $depends"
