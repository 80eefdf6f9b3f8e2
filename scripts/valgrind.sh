#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# valgrind.sh : build the test suite without sanitizers and run every ctest
# test under valgrind's memcheck. See `scripts/valgrind.sh --help`.
#
# Children of a test (the example host started through sh) run under valgrind
# too; system tools (sh's readelf, grep, ...) are skipped. Valgrind errors
# exit with their own status, 97, because the example host's refusals exit
# with 1 and a test that expects that 1 must not mistake an error for it.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/valgrind.sh
source scripts/lib/common.sh
usage() {
  cat <<'TEXT'
Usage: scripts/valgrind.sh

Build the library, the tool, the examples and the test suite without
sanitizers and run the library's tests under valgrind's memcheck with full
leak checking: every ctest test but those labelled checker, tool, explore
and install (whole runs of the checker and of the command-line tool, and the
install check), which the sanitizer trees run. A test fails when valgrind finds an invalid access, a use of
uninitialised memory or a definite or possible leak; the script exits
non-zero then, and prints a per-test summary either way. Installs valgrind
and the other packages it needs when they are missing.

Settings (environment):
  CC, CXX            the compilers (default: CMake's choice, cc and c++)
  BUILD_DIR          the build folder (default build-valgrind)
  KETVO_IBBE_WERROR  1 treats compiler warnings as errors (default 0)
  JOBS               parallel build and test jobs, 1 or more (default: the
                     number of processors)
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
no_arguments "$@"
read_jobs
# shellcheck disable=SC2046  # one package name, or none
scripts/ensure-deps.sh cmake make libssl-dev libgmp-dev libgtest-dev pkg-config binutils valgrind \
  nlohmann-json3-dev libxml2-utils libclang-rt-14-dev $(compiler_packages "${CXX:-c++}")

build_dir=${BUILD_DIR:-build-valgrind}
cmake -S . -B "$build_dir" -DKETVO_IBBE_SANITIZE= \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -j"$jobs"

valgrind_options=(
  --leak-check=full
  --errors-for-leak-kinds=definite,possible
  --error-exitcode=97
  --num-callers=30
  --trace-children=yes
  '--trace-children-skip=/bin/*,/usr/bin/*,/usr/local/bin/*'
)
log=$build_dir/valgrind-ctest.log
status=0
# The memcheck settings come from the command line rather than from the
# tree's DartConfiguration.tcl, so every tree checks the same way.
# With pipefail, |status| is ctest's when it fails (grep and tee do not).
# What only valgrind sees is the library's own memory: its tests and the hosts
# that load it run here. The runs of the whole checker and of the command-line
# tool (labels checker, tool, explore) and the install check (install) run
# in the sanitizer trees instead, where they take a fraction of the time.
ctest --test-dir "$build_dir" -T memcheck --output-on-failure -j"$jobs" --timeout 600 \
  --label-exclude '^(checker|tool|explore|install)$' \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="${valgrind_options[*]}" 2>&1 |
  grep -v 'DartConfiguration.tcl' | tee "$log" || status=$?

# ctest lists the defects by kind after "Memory checking results:"; any line
# there is a finding, also if a test's exit status hid it.
defects=$(sed -n '/^Memory checking results:/,$p' "$log" | grep -E ' - [0-9]+$' || true)
echo
echo "valgrind summary: $(grep -E '% tests passed' "$log" || echo 'no test result line')"
echo "  logs: $build_dir/Testing/Temporary/MemoryChecker.<test number>.log"
if [ -n "$defects" ]; then
  echo "defects found:"
  echo "$defects"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "valgrind: ctest failed (exit $status)" >&2
  exit 1
fi
echo "valgrind: no errors and no leaks"
