#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 and uses them there as a
# user and a developer would. Builds them first (scripts/package.sh), makes a
# minimal Debian 12 root with debootstrap in a temporary folder (from the
# Debian mirror this machine's apt is set up with), installs them with
# `apt-get install ./FILE.deb`, which pulls their dependencies, and runs in
# it: kestrova --help, man kestrova, kestrova-app --version (there is no
# display), a filtering with the tool, desktop-file-validate and appstreamcli
# validate on the installed files, pkg-config --cflags --libs kestrova, a
# CMake project that finds the library with find_package, a C program built
# against the installed header and library through pkg-config that filters a
# picture, and last the removal of both packages. Needs root, debootstrap,
# the mirror and about 1.5 GB; the root is removed afterwards
# (KESTROVA_KEEP_ROOT=1 keeps it). Exit status 0 when every step passed.
# With KESTROVA_CHECK_PACKAGE_MAY_SKIP=1 (scripts/test.sh) a machine that
# cannot make the root (no root rights, no Debian 12 source or mirror, no
# mounts) skips that part, saying so, once the packages are built.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

step() { printf '\n=== %s\n' "$*"; }
fail() {
  echo "check-package: $*" >&2
  exit 1
}
cannot_run() {
  if [ "${KESTROVA_CHECK_PACKAGE_MAY_SKIP:-}" = 1 ]; then
    echo "check-package: SKIPPED the install on a fresh Debian 12: $*"
    exit 0
  fi
  fail "$*"
}

# The Debian archive apt uses here: the first source of the bookworm suite
# itself (not -updates or -security), in deb822 or one-line form.
debian_mirror() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush() { if (deb && bookworm && uri != "") { print uri; found = 1; exit } deb = bookworm = 0; uri = "" }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") bookworm = 1 }
      END { if (!found) flush() }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { sub(/^\[[^]]*\] /, "", $0) } $1 == "deb" && $3 == "bookworm" { print $2 }' \
      "$file" 2>/dev/null
  done
}

step "Building the packages"
bash scripts/package.sh debootstrap
debs=(out/kestrova_*.deb out/libkestrova-dev_*.deb)

[ "$(id -u)" -eq 0 ] || cannot_run "needs root (debootstrap, chroot, mounts)"
mirror=$(debian_mirror | head -n 1)
[ -n "$mirror" ] || cannot_run "no Debian 12 (bookworm) source in apt's configuration"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/kestrova-debian12.XXXXXX")
chmod 755 "$root" # apt's download user reads in it
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if [ "${KESTROVA_KEEP_ROOT:-}" = 1 ]; then
    echo "check-package: the Debian root stays in $root"
  elif findmnt -rn -o TARGET | grep -q "^$root"; then
    echo "check-package: $root still has mounts: not removed" >&2
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT

step "Making a fresh Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log" >&2; cannot_run "debootstrap failed (its log: $root.log)"; }
rm -f "$root.log"
for target in proc dev dev/pts; do
  case $target in
  proc) mount -t proc proc "$root/proc" ;;
  dev) mount --bind /dev "$root/dev" ;;
  dev/pts) mount --bind /dev/pts "$root/dev/pts" ;;
  esac || cannot_run "cannot mount $target in the root"
  mounted+=("$root/$target")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/check"
cp "${debs[@]}" "$root/tmp/check/"
cp -r tests/package/consumer "$root/tmp/check/consumer"

# A command in the Debian root, in a clean environment; no display there.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    TERM=dumb DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd /tmp/check && $1"
}

# A step: its title, then the command in the Debian root.
check() {
  step "$1"
  in_root "$2" || fail "failed: $1"
}

check "apt-get install ./${debs[0]##*/} ./${debs[1]##*/}" \
  "apt-get update -q >/dev/null && { apt-get install -y -q $(printf './%s ' "${debs[@]##*/}") >install.log ||
   { tail -n 30 install.log; false; }; } &&
   grep -E '^(Unpacking|Setting up) (kestrova|libkestrova-dev) ' install.log &&
   echo \"\$(grep -c '^Setting up' install.log) packages set up, dependencies included\""
check "Tools for the checks: man-db, desktop-file-utils, appstream, pkg-config, gcc, cmake" \
  "apt-get install -y -q --no-install-recommends man-db desktop-file-utils appstream pkg-config \
     gcc libc6-dev cmake make >/dev/null"
check "kestrova --help" "kestrova --help"
check "kestrova --version; kestrova-app --version (no display)" \
  "test -z \"\${DISPLAY:-}\${WAYLAND_DISPLAY:-}\" && kestrova --version && kestrova-app --version"
check "man kestrova" \
  "MANPAGER=cat MANWIDTH=80 man kestrova >page.txt && grep -q '^EXIT STATUS' page.txt &&
   head -n 12 page.txt && echo \"[... \$(wc -l <page.txt) lines in all]\""
check "kestrova filter the installed sample picture" \
  "kestrova filter --type stat-nlm /usr/share/kestrova/kodim23_noisy.jpg -o filtered.jpg &&
   ! cmp -s /usr/share/kestrova/kodim23_noisy.jpg filtered.jpg && kestrova info filtered.jpg"
check "The programs load the installed library" \
  "ldd /usr/bin/kestrova /usr/bin/kestrova-app | grep -E '^/|libkestrova.so.0 => /'"
check "desktop-file-validate" \
  "for f in /usr/share/applications/*kestrova*.desktop; do desktop-file-validate \$f && echo \"\$f: valid\"; done"
check "appstreamcli validate" "appstreamcli validate --no-net /usr/share/metainfo/*kestrova*.metainfo.xml"
check "pkg-config --cflags --libs kestrova" "pkg-config --cflags --libs kestrova"
check "A CMake project with find_package(kestrova)" \
  "cmake -S consumer -B consumer-build >/dev/null && cmake --build consumer-build >/dev/null &&
   consumer-build/filter_picture"
check "A C program built against the installed header and library (pkg-config)" \
  "cc -std=c99 -Wall -Wextra -pedantic -Werror consumer/filter_picture.c \
     \$(pkg-config --cflags --libs kestrova) -o filter_picture && ./filter_picture"
check "apt-get purge kestrova libkestrova-dev" \
  "apt-get purge -y -q kestrova libkestrova-dev >/dev/null &&
   ! ls /usr/bin/kestrova* /usr/lib/*/libkestrova* /usr/include/kestrova 2>/dev/null &&
   echo 'removed, no file left'"

step "Every check passed on a fresh Debian 12"
