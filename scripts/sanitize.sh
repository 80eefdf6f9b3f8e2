#!/usr/bin/env bash
# sanitize.sh {asan|tsan} : build the library, the examples and the test
# suite with clang under a sanitizer and run every test with ctest.
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked, in
#         build-asan
#   tsan: ThreadSanitizer, in build-tsan
# Any finding stops the test that hit it, so ctest reports it as a failure.
# Environment: KETVO_IBBE_WERROR=1 turns warnings into errors; BUILD_DIR
# overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-}
case "$mode" in
  asan)
    sanitizers=address,undefined
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    ;;
  tsan)
    sanitizers=thread
    export TSAN_OPTIONS=halt_on_error=1
    ;;
  *)
    echo "usage: $0 {asan|tsan}" >&2
    exit 2
    ;;
esac
scripts/ensure-deps.sh cmake make clang libclang-rt-14-dev libssl-dev libgmp-dev libgtest-dev \
  libbenchmark-dev pkg-config

build_dir=${BUILD_DIR:-build-$mode}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" \
  -DKETVO_IBBE_SANITIZE="$sanitizers" \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
