#!/usr/bin/env bash
# Source checks that need no build: every C++ file formatted as .clang-format
# says, no layer including a layer above it (the framework knows no
# application; the image core knows no widgets), and no Qt in the folders of
# the Qt-free targets.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-source: files above differ from .clang-format (run clang-format -i on them)" >&2
  status=1
fi

# Layers by folder: the files of each (a git pathspec) and the project
# folders they must not include. The framework knows no application, its core
# no Qt layer; the image core, the tool and browse's own logic know no widgets
# (those sit in browse/widgets/). Untracked files count too, so a new file is
# caught before it is committed.
declare -A forbidden=(
  [framework/]='resources|shell|document|browse|cli|kestrova'
  [framework/core/]='framework/qt'
  [document/]='framework/qt|resources|shell|browse|cli'
  [kestrova/]='framework|document|resources|shell|browse|cli'
  [cli/]='framework/qt|resources|shell|browse'
  [browse/]='shell|cli'
  [':(glob)browse/*']='browse/widgets|framework/qt'
)
for layer in "${!forbidden[@]}"; do
  if git grep --untracked -nE "#include \"(${forbidden[$layer]})/" -- "$layer"; then
    echo "check-source: ${layer#:(glob)} includes a layer it must not know (above)" >&2
    status=1
  fi
done

# Folders that are Qt-free whatever file is added to them: no Qt header (<Q...>,
# <q....h>) and no generated form (ui_*.h).
qt_free=(framework/core/ document/ kestrova/ cli/ ':(glob)browse/*')
for folder in "${qt_free[@]}"; do
  if git grep --untracked -nE '#include *(<Q|<q[a-z0-9_]*\.h>|"ui_)' -- "$folder"; then
    echo "check-source: ${folder#:(glob)} is Qt-free but includes Qt (above)" >&2
    status=1
  fi
done
exit $status
