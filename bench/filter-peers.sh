#!/usr/bin/env bash
# Builds and runs bench/filter_peers on two cores: the filters' ms per
# megapixel against OpenCV's bilateral filter in the same process, NLM's cost
# by the picture's width, and each type's 2-thread speed-up. Needs OpenCV
# (bash scripts/install-deps.sh libopencv-dev). Arguments go to the program,
# e.g. --repeat 9 knn. The machine's other load slows every figure: compare
# ratios from one run.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 4 --target filter_peers
taskset -c 2,3 build/bench/filter_peers "$@"
