#!/usr/bin/env bash
# The installed tree, staged as a package build stages it (DESTDIR): the
# programs start from their installed place, other programs build against the
# library through pkg-config and through find_package, the desktop entry and
# the AppStream metainfo validate, the manual pages are complete.
#
# Usage: install_test.sh CHECK
#   install              stage the build tree's install in $STAGE
#   programs             the staged programs start and load the staged library
#   library              its SONAME and links
#   pkg-config           a C program built through pkg-config filters a picture
#   find-package         and one built by a CMake project with find_package
#   desktop              the desktop entry validates; the icons at every size
#   metainfo             the AppStream metainfo validates
#   man                  the manual pages render without a warning, and
#                        kestrova(1) names every option of kestrova --help
# The build hands over, in the environment: BUILD_DIR, SOURCE_DIR, STAGE,
# PREFIX, BINDIR, LIBDIR, DATADIR, MANDIR, APP_ID, ICON_SIZES, VERSION and
# GUI (ON/OFF).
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
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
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
  "$root/$BINDIR/kestrova" filter "$root/$DATADIR/kestrova/kodim23_noisy.jpg" -o "$work/out.jpg"
  [ -s "$work/out.jpg" ] || fail "the installed tool does not filter the installed sample"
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
desktop)
  entry=$root/$DATADIR/applications/$APP_ID.desktop
  desktop-file-validate "$entry" >"$work/report" 2>&1 || true
  [ ! -s "$work/report" ] || fail "desktop-file-validate: $(cat "$work/report")"
  grep -qx 'Name=Kestrova/App' "$entry" || fail "the entry is not named Kestrova/App"
  grep -qx 'MimeType=image/jpeg;image/pjpeg;' "$entry" || fail "the entry opens no JPEG files"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ -x "$root/$BINDIR/${exec_line%% *}" ] || fail "Exec names no installed program: $exec_line"
  for size in $ICON_SIZES; do
    icon=$root/$DATADIR/icons/hicolor/${size}x$size/apps/$APP_ID.png
    [ "$(png_size "$icon")" = "${size}x$size" ] || fail "no $size x $size icon: $icon"
  done
  ;;
metainfo)
  appstreamcli validate --no-net "$root/$DATADIR/metainfo/$APP_ID.metainfo.xml"
  grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" \
    "$root/$DATADIR/metainfo/$APP_ID.metainfo.xml" || fail "the metainfo launches no desktop entry"
  [ -f "$root/$DATADIR/applications/$APP_ID.desktop" ] || fail "its desktop entry is not installed"
  ;;
man)
  pages=(kestrova)
  [ "$GUI" = ON ] && pages+=(kestrova-app)
  for page in "${pages[@]}"; do
    file=$root/$MANDIR/man1/$page.1.gz
    [ -f "$file" ] || fail "no manual page $file"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>"$work/warnings" >/dev/null
    [ ! -s "$work/warnings" ] || fail "$page(1): $(cat "$work/warnings")"
  done
  LC_ALL=C MANWIDTH=200 man -l "$root/$MANDIR/man1/kestrova.1.gz" 2>/dev/null | col -b >"$work/page"
  # Every option the tool's help names, and every command.
  "$root/$BINDIR/kestrova" --help | grep -oE '(^|[ [(|])--?[a-z][a-z-]*' | tr -d ' [(|' |
    sort -u >"$work/options"
  grep -qx -- -o "$work/options" && grep -qx -- --intensity "$work/options" ||
    fail "the options were not read from --help: $(cat "$work/options")"
  while read -r option; do
    grep -qE -- "(^|[ ,(])$option([ ,)]|$)" "$work/page" || fail "kestrova(1) does not name $option"
  done <"$work/options"
  for word in filter info bench "EXIT STATUS" EXAMPLES; do
    grep -q "$word" "$work/page" || fail "kestrova(1) has no $word"
  done
  for status in 0 1 2; do
    sed -n '/^EXIT STATUS/,/^EXAMPLES/p' "$work/page" | grep -qE "^ +$status +" ||
      fail "kestrova(1) does not give exit status $status"
  done
  ;;
*)
  fail "unknown check $check"
  ;;
esac
