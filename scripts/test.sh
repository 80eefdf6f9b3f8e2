#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# test.sh : build everything and run the whole test suite with ctest, with
# one compiler, and say which. See `scripts/test.sh --help` for the settings.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/test.sh
source scripts/lib/common.sh

usage() {
  cat <<'TEXT'
Usage: scripts/test.sh [--help]

Build the library, the tool, the example host and the test suite, then run
every test with ctest. Installs the Debian packages the run needs when they
are missing (as root; otherwise prints the apt-get line and stops).

Settings (environment):
  CC, CXX              the compilers (default gcc and g++); clang/clang++
                       installs clang
  BUILD_DIR            the build folder (default build-test-<CXX>, for example
                       build-test-g++ or build-test-clang++, so each compiler
                       keeps its own tree); a folder configured for another
                       compiler is configured afresh
  BUILD_TYPE           CMake's build type, for example Release (-O3)
                       (default: the project's, RelWithDebInfo)
  KETVO_IBBE_WERROR    1 treats compiler warnings as errors (default 0)
  KETVO_IBBE_SANITIZE  address,undefined or thread builds every target with
                       those sanitizers (default none)
  KETVO_IBBE_BENCH     1 also builds the benchmark, which needs Google
                       Benchmark (default 0)
  JOBS                 parallel build and test jobs, 1 or more (default: the
                       number of processors)
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
no_arguments "$@"
read_jobs

cc=${CC:-gcc}
cxx=${CXX:-g++}
# libclang-rt-14-dev: libFuzzer's runtime, which ketvo-ibbe-conform --explore
# links whatever the compiler (and clang's sanitizers need).
packages=(cmake make libssl-dev libgmp-dev libgtest-dev pkg-config binutils nlohmann-json3-dev
          libxml2-utils libclang-rt-14-dev $(compiler_packages "$cxx"))
[[ ${KETVO_IBBE_BENCH:-0} == 1 ]] && packages+=(libbenchmark-dev)
scripts/ensure-deps.sh "${packages[@]}"

find_compilers "$cc" "$cxx"
build_dir=${BUILD_DIR:-build-test-${cxx##*/}}
tree_for_compiler "$build_dir" "$cxx_path"
echo "$script: compiler $(compiler_line "$cxx_path"), build folder $build_dir"

build_type=()
[[ -n ${BUILD_TYPE:-} ]] && build_type=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
CC=$cc_path CXX=$cxx_path cmake -S . -B "$build_dir" "${build_type[@]}" \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" \
  -DKETVO_IBBE_SANITIZE="${KETVO_IBBE_SANITIZE:-}" \
  -DKETVO_IBBE_BUILD_BENCH="$([[ ${KETVO_IBBE_BENCH:-0} == 1 ]] && echo ON || echo OFF)" >/dev/null
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
echo "$script: all tests passed with $cxx_path in $build_dir"
