#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sanitize.sh {asan|tsan} : build the library, the examples and the test
# suite with clang under a sanitizer and run every test with ctest. See
# `scripts/sanitize.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/sanitize.sh
source scripts/lib/common.sh

usage() {
  cat <<'TEXT'
Usage: scripts/sanitize.sh {asan|tsan}

Build the library, the tool, the examples and the test suite with clang under
a sanitizer and run every test with ctest. Any finding stops the test that hit
it, so ctest reports it as a failure. Installs clang, its sanitizer runtime
and the other packages it needs when they are missing.
  asan  AddressSanitizer + UndefinedBehaviorSanitizer, leaks checked, in
        build-asan; given through the standard CMake flags
        (CMAKE_C_FLAGS, CMAKE_CXX_FLAGS, CMAKE_SHARED_LINKER_FLAGS), as
        OSS-Fuzz and distributions pass a sanitizer
  tsan  ThreadSanitizer, in build-tsan; given through the project's
        KETVO_IBBE_SANITIZE option

Settings (environment):
  BUILD_DIR          the build folder (default build-asan or build-tsan)
  KETVO_IBBE_WERROR  1 treats compiler warnings as errors (default 0)
  JOBS               parallel build and test jobs, 1 or more (default: the
                     number of processors)
TEXT
}
mode=${1:-}
case "$mode" in
  -h | --help)
    usage
    exit 0
    ;;
  asan)
    sanitizers=address,undefined
    export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    ;;
  tsan)
    sanitizers=thread
    export TSAN_OPTIONS=halt_on_error=1
    ;;
  "") usage_error "no mode given; give asan or tsan" ;;
  *) usage_error "unknown mode '$mode'; give asan or tsan" ;;
esac
shift
no_arguments "$@"
read_jobs
scripts/ensure-deps.sh cmake make clang libclang-rt-14-dev libssl-dev libgmp-dev libgtest-dev pkg-config \
  binutils nlohmann-json3-dev libxml2-utils

build_dir=${BUILD_DIR:-build-$mode}
# ASan goes in through the standard CMake flags, as OSS-Fuzz and distribution
# builds pass a sanitizer, so that this tree also shows such a build links;
# TSan through the project's own option, so that both ways stay checked.
if [[ $mode == asan ]]; then
  flags="-fsanitize=$sanitizers -fno-omit-frame-pointer -fno-sanitize-recover=all"
  configure=("-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags"
             "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=$sanitizers" -DKETVO_IBBE_SANITIZE=)
else
  configure=(-DKETVO_IBBE_SANITIZE="$sanitizers")
fi
CC=clang CXX=clang++ cmake -S . -B "$build_dir" "${configure[@]}" \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
