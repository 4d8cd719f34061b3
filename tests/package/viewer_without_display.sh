#!/usr/bin/env bash
# The viewer answers --version and --help without any display, which its GUI
# application object would need: Qt may neither reach one nor fall back to
# another platform.
# Usage: viewer_without_display.sh APP VERSION
set -euo pipefail
app=$1 version=$2
without_display() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$@"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
status=0
printed=$(without_display "$app" --version 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "$app --version exits with $status: $printed"
[ "$printed" = "kestrova-app $version" ] || fail "$app --version prints '$printed'"
status=0
printed=$(without_display "$app" --help 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "$app --help exits with $status: $printed"
[[ $printed == Usage:*--no-splash-wait* ]] || fail "$app --help prints '$printed'"
