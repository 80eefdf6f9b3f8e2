#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo.sh [ARGS...] : build the library and the example host, then run one
# broadcast with it. See `scripts/demo.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/demo.sh
source scripts/lib/common.sh
usage() {
  cat <<'TEXT'
Usage: scripts/demo.sh [ARGS...]

Build the library, the tool and the example host in build/ (the host is
build/examples/ketvo-ibbe-demo, the tool build/tools/ketvo-ibbe), then run the
host once with ARGS, passed on unchanged; for the host's own options run
`scripts/demo.sh --help-host` or see examples/README.md. The compiler and the
build's progress and warnings go to standard error, the host's report to
standard output. Installs the Debian packages the build needs when they are
missing.

Settings (environment):
  CC, CXX    the compilers (default gcc and g++); clang/clang++ installs
             clang. Each compiler has its own tree: build/ for g++, else
             build-<CXX>, for example build-clang++
  BUILD_DIR  the build folder instead; a folder configured for another
             compiler is configured afresh
  JOBS       parallel build jobs, 1 or more (default: the number of
             processors)
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
read_jobs
cc=${CC:-gcc}
cxx=${CXX:-g++}
# shellcheck disable=SC2046  # one package name, or none
scripts/ensure-deps.sh cmake make libssl-dev libgmp-dev pkg-config nlohmann-json3-dev \
  $(compiler_packages "$cxx")
find_compilers "$cc" "$cxx"
default_dir=build
[[ ${cxx##*/} == g++ ]] || default_dir=build-${cxx##*/}
build_dir=${BUILD_DIR:-$default_dir}
tree_for_compiler "$build_dir" "$cxx_path"
echo "$script: compiler $(compiler_line "$cxx_path"), build folder $build_dir" >&2
CC=$cc_path CXX=$cxx_path cmake -S . -B "$build_dir" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs" >&2
if [[ ${1:-} == --help-host ]]; then
  exec "$build_dir"/examples/ketvo-ibbe-demo --help
fi
exec "$build_dir"/examples/ketvo-ibbe-demo "$@"
