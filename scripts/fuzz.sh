#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for
# SECONDS seconds (default 300), seeded from ../shared/testdata/jpeg.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# Corpora grow in build-fuzz/corpus/TARGET; crashing inputs land in
# build-fuzz/artifacts/TARGET: copy each into fuzz/regressions/TARGET once
# fixed, so that every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_codec fuzz_document fuzz_filter)
bash scripts/install-deps.sh
command -v clang++ >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y --no-install-recommends clang libclang-rt-14-dev; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTROVA_FUZZ=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_GUI=OFF
cmake --build build-fuzz --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$t"
  artifacts="build-fuzz/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  echo "== $t: ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/$t" "$corpus" ../shared/testdata/jpeg "fuzz/regressions/$t" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=30 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 | tail -25
done
