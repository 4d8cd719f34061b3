#!/usr/bin/env bash
# Installs what is missing, builds, and opens the sample picture in the viewer
# (sample/kodim23_noisy.jpg). Without a display the viewer runs on a virtual
# one for a few seconds and a screenshot is left in out/viewer.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/shell/kestrova-app sample/kodim23_noisy.jpg
fi
echo "No display: running the viewer on a virtual display for 8 seconds."
mkdir -p out
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  ./build/shell/kestrova-app sample/kodim23_noisy.jpg & pid=$!
  sleep 6
  import -window root out/viewer.png 2>/dev/null || true
  kill $pid; wait $pid 2>/dev/null || true'
[ -f out/viewer.png ] && echo "Screenshot: out/viewer.png"
