#!/usr/bin/env bash
# Installs what is missing, builds, and filters the sample picture
# (sample/kodim23_noisy.jpg -> out/kodim23_filtered.jpg).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
mkdir -p out
./build/cli/kestrova info sample/kodim23_noisy.jpg
./build/cli/kestrova filter --intensity average --type stat-nlm sample/kodim23_noisy.jpg \
  -o out/kodim23_filtered.jpg
echo "Filtered picture written to out/kodim23_filtered.jpg"
