#!/usr/bin/env bash
# test.sh : build everything and run the whole test suite with ctest.
# Environment: CC/CXX pick the compiler, BUILD_DIR the build folder (default
# build-test), KETVO_IBBE_WERROR=1 turns warnings into errors, and
# KETVO_IBBE_SANITIZE (address,undefined | thread) builds with sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh cmake make g++ clang libssl-dev libgmp-dev libgtest-dev libbenchmark-dev \
  pkg-config libclang-rt-14-dev valgrind
build_dir=${BUILD_DIR:-build-test}
cmake -S . -B "$build_dir" \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" \
  -DKETVO_IBBE_SANITIZE="${KETVO_IBBE_SANITIZE:-}" \
  -DKETVO_IBBE_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
