#!/usr/bin/env bash
# Source checks that need no build: every C++ file formatted as .clang-format
# says, and no layer including a layer above it (the framework knows no
# application; the image core knows no widgets).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-source: files above differ from .clang-format (run clang-format -i on them)" >&2
  status=1
fi

# layer: include prefixes it must not use
declare -A forbidden=(
  [framework]='resources|shell|document|browse|cli|kestrova'
  [document]='framework/(frame_wnd|view|winapp|qt_services|file_dialog|dialog|settings_store|recent_file_list|dib)|resources|shell|browse|cli'
  [kestrova]='framework|document|resources|shell|browse|cli'
  [browse]='shell|cli'
)
for layer in "${!forbidden[@]}"; do
  if git grep -nE "#include \"(${forbidden[$layer]})/" -- "$layer/" ; then
    echo "check-source: $layer/ includes a layer it must not know (above)" >&2
    status=1
  fi
done
exit $status
