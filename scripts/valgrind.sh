#!/usr/bin/env bash
# valgrind.sh : build the library, the examples and the test suite without
# sanitizers in build-valgrind and run every ctest test under valgrind's
# memcheck with full leak checking. A test fails when valgrind finds an
# invalid access, a use of uninitialised memory or a definite or possible
# leak; the script exits non-zero then, and prints a per-test summary either
# way. Environment: CC/CXX pick the compiler, BUILD_DIR the build folder,
# KETVO_IBBE_WERROR=1 turns warnings into errors.
#
# Children of a test (the example host started through sh) run under valgrind
# too; system tools (sh's readelf, grep, ...) are skipped. Valgrind errors
# exit with their own status, 97, because the example host's refusals exit
# with 1 and a test that expects that 1 must not mistake an error for it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh cmake make g++ libssl-dev libgmp-dev libgtest-dev libbenchmark-dev pkg-config \
  valgrind

build_dir=${BUILD_DIR:-build-valgrind}
cmake -S . -B "$build_dir" -DKETVO_IBBE_SANITIZE= \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"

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
# ctest finds no DartConfiguration.tcl (the project does not include CTest)
# and says so; the memcheck settings come from the command line instead.
# With pipefail, |status| is ctest's when it fails (grep and tee do not).
ctest --test-dir "$build_dir" -T memcheck --output-on-failure -j"$(nproc)" --timeout 600 \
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
