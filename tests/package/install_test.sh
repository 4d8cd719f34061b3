#!/usr/bin/env bash
# The installed tree, staged as a package build stages it (DESTDIR): the
# programs start from their installed place, other programs build against the
# library through pkg-config and through find_package.
#
# Usage: install_test.sh CHECK
#   install              stage the build tree's install in $STAGE
#   programs             the staged programs start and load the staged library
#   library              its SONAME and links
#   pkg-config           a C program built through pkg-config filters a picture
#   find-package         and one built by a CMake project with find_package
# The build hands over, in the environment: BUILD_DIR, SOURCE_DIR, STAGE,
# PREFIX, BINDIR, LIBDIR, VERSION and GUI (ON/OFF).
set -euo pipefail
check=$1
root=$STAGE$PREFIX
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a command, expecting exit status 0 and exactly the given output.
expect_output() {
  local expected=$1 actual status=0
  shift
  actual=$("$@" 2>"$work/stderr") || status=$?
  [ "$status" -eq 0 ] || fail "$* exits with $status: $(cat "$work/stderr")"
  [ "$actual" = "$expected" ] || fail "$* prints '$actual', not '$expected'"
}
# The absolute file a program's dynamic loader takes the library from.
loaded_library() {
  ldd "$1" | awk '$1 == "libkestrova.so.0" { print $3 }'
}
case $check in
install)
  rm -rf "$STAGE"
  DESTDIR=$STAGE cmake --install "$BUILD_DIR" >/dev/null
  ;;
programs)
  expect_output "kestrova $VERSION" "$root/$BINDIR/kestrova" --version
  programs=(kestrova)
  if [ "$GUI" = ON ]; then
    bash "$SOURCE_DIR/tests/package/viewer_without_display.sh" "$root/$BINDIR/kestrova-app" "$VERSION"
    programs+=(kestrova-app)
  fi
  for program in "${programs[@]}"; do
    [ "$(loaded_library "$root/$BINDIR/$program")" -ef "$root/$LIBDIR/libkestrova.so.0" ] ||
      fail "$program loads $(loaded_library "$root/$BINDIR/$program"), not the installed library"
  done
  "$root/$BINDIR/kestrova" filter "$SOURCE_DIR/sample/kodim23_noisy.jpg" -o "$work/out.jpg"
  [ -s "$work/out.jpg" ] || fail "the installed tool does not filter the sample"
  ;;
library)
  lib=$root/$LIBDIR
  [ "$(readlink "$lib/libkestrova.so")" = libkestrova.so.0 ] || fail "libkestrova.so: no link to the SONAME"
  [ "$(readlink "$lib/libkestrova.so.0")" = "libkestrova.so.$VERSION" ] || fail "libkestrova.so.0: no link to the library"
  readelf -d "$lib/libkestrova.so.$VERSION" | grep -q 'Library soname: \[libkestrova.so.0\]' ||
    fail "the library's SONAME is not libkestrova.so.0"
  ;;
pkg-config)
  export PKG_CONFIG_PATH=$root/$LIBDIR/pkgconfig PKG_CONFIG_SYSROOT_DIR=$STAGE
  expect_output "$VERSION" pkg-config --modversion kestrova
  # shellcheck disable=SC2046  # the flags are words
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$SOURCE_DIR/tests/package/consumer/filter_picture.c" \
    $(pkg-config --cflags --libs kestrova) -o "$work/filter_picture"
  LD_LIBRARY_PATH=$root/$LIBDIR "$work/filter_picture"
  ;;
find-package)
  cmake -S "$SOURCE_DIR/tests/package/consumer" -B "$work/build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$work/build" >/dev/null
  [ "$(loaded_library "$work/build/filter_picture")" -ef "$root/$LIBDIR/libkestrova.so.0" ] ||
    fail "the program does not load the installed library"
  "$work/build/filter_picture"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
