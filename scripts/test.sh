#!/usr/bin/env bash
# Installs what is missing, checks the sources, builds the optimised build
# users get (warnings are errors) and runs every test, and builds and checks
# the Debian packages (scripts/check-package.sh); then, where time allows
# (KESTROVA_SANITIZE_TESTS=1, the default in CI), the filter library's suite
# again on its portable code paths, the whole suite under AddressSanitizer +
# UndefinedBehaviorSanitizer, the filter library's threading under
# ThreadSanitizer, and a clang build of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

bash scripts/check-source.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian packages: built and looked into, then installed and used on a
# fresh Debian 12 root where this machine can make one (root rights, the
# Debian mirror, mounts), else skipped with the reason.
KESTROVA_CHECK_PACKAGE_MAY_SKIP=1 bash scripts/check-package.sh

sanitize="${KESTROVA_SANITIZE_TESTS:-}"
if [ -z "$sanitize" ] && [ "${CI:-}" = "true" ]; then sanitize=1; fi
if [ "$sanitize" = "1" ]; then
  # The filter library's whole suite on the baseline x86-64 code paths, which
  # machines without AVX2 run (the build above runs the AVX2 ones here).
  cmake -S . -B build-portable -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_PORTABLE=ON \
    -DKESTROVA_WERROR=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_GUI=OFF
  cmake --build build-portable -j "$jobs" --target kestrova_suite
  ctest --test-dir build-portable -L kestrova --output-on-failure -j "$jobs"

  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON \
    -DKESTROVA_WERROR=ON -DKESTROVA_BUILD_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

  # The filter library's threading under ThreadSanitizer (which also builds
  # only its portable code paths): concurrent calls and thread-count invariance.
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TSAN=ON \
    -DKESTROVA_WERROR=ON -DKESTROVA_BUILD_BENCH=OFF -DKESTROVA_BUILD_GUI=OFF
  cmake --build build-tsan -j "$jobs" --target kestrova_lib_test task_pool_test
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/kestrova_lib_test \
    --gtest_filter='Concurrency.*:Contract/EveryTypeAndShape.*:Contract/StatByBrightnessShapes.*:Contract/Failures.*'
  TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/task_pool_test

  # Everything, tests and benchmarks included, with clang: no warning.
  cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel -DKESTROVA_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  cmake --build build-clang -j "$jobs"
fi
