#!/usr/bin/env bash
# Rewrites tests/golden/output_hashes.txt from what the build in the folder
# given (build by default) gives: only for a change meant to alter the bytes
# users get, whose commit then says why. Nothing is written when a case fails
# to compute or the thread counts disagree.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WERROR=ON
fi
cmake --build "$build" --target output_hashes_test
"$build/tests/output_hashes_test" --update-hashes
