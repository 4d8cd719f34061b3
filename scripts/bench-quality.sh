#!/usr/bin/env bash
# Installs what the quality benchmark needs and is missing (the build's packages,
# OpenCV, scikit-image and NumPy; Debian 12, run as root), builds its Release
# binary with the viewer left out, and runs it with the arguments given, e.g.
#   bash scripts/bench-quality.sh --images 1-8 --sigmas 15 --noise gaussian,pg,camera
# KESTROVA_TESTDATA names the test data folder (default: ../shared/testdata
# beside the checkout); QUALITY_BUILD_DIR the build folder (default: build-quality).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh libopencv-dev python3-skimage python3-numpy

build="${QUALITY_BUILD_DIR:-build-quality}"
testdata=()
if [ -n "${KESTROVA_TESTDATA:-}" ]; then
  testdata=(-DKESTROVA_TESTDATA="$KESTROVA_TESTDATA")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_BUILD_GUI=OFF \
  -DKESTROVA_BUILD_TESTS=OFF "${testdata[@]}"
cmake --build "$build" -j "$(nproc)" --target quality
exec "./$build/bench/quality" "$@"
