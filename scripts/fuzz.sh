#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# fuzz.sh [SECONDS] : build the libFuzzer targets with clang and run each one
# for a bounded time. See `scripts/fuzz.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/fuzz.sh
source scripts/lib/common.sh
usage() {
  cat <<'TEXT'
Usage: scripts/fuzz.sh [SECONDS]

Build the libFuzzer targets with clang (AddressSanitizer and UBSan) and run
each one for SECONDS (default 60) from a fresh copy of its committed seed
corpus, so that runs never grow fuzz/corpus/. Prints the executions per
target; exits non-zero when any target finds a crash, a leak or a property
violation (the input is kept in BUILD_DIR/artifacts/). Installs clang and its
sanitizer runtime when they are missing.

Settings (environment):
  BUILD_DIR          the build folder (default build-fuzz)
  KETVO_IBBE_WERROR  1 treats compiler warnings as errors (default 0)
  JOBS               parallel build jobs and targets run at once, 1 or more
                     (default: the number of processors)
TEXT
}
seconds=${1:-60}
case "$seconds" in
  -h | --help) usage; exit 0 ;;
  '' | *[!0-9]* | 0) usage_error "SECONDS must be a whole number of 1 or more, not '$seconds'" ;;
esac
[[ $# -le 1 ]] || usage_error "unexpected argument '$2'"
read_jobs
scripts/ensure-deps.sh cmake make clang libclang-rt-14-dev libssl-dev libgmp-dev pkg-config

build_dir=${BUILD_DIR:-build-fuzz}
targets=(fuzz_labels_blob fuzz_labels_reader fuzz_broadcast_road fuzz_kem_inputs)

CC=clang CXX=clang++ cmake -S . -B "$build_dir" \
  -DKETVO_IBBE_BUILD_FUZZERS=ON -DKETVO_IBBE_BUILD_TESTS=OFF -DKETVO_IBBE_BUILD_EXAMPLES=OFF \
  -DKETVO_IBBE_BUILD_TOOLS=OFF \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target ketvo_ibbe_fuzzers >/dev/null

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_dir=$build_dir/corpus-run
artifacts=$build_dir/artifacts
mkdir -p "$artifacts"

# run_target runs one target from a fresh copy of its seed corpus and leaves
# its exit status in its .status file.
run_target() {
  local target=$1 status=0
  rm -rf "${run_dir:?}/$target"
  mkdir -p "$run_dir/$target"
  cp fuzz/corpus/"$target"/* "$run_dir/$target"/
  "$build_dir/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$run_dir/$target" >"$build_dir/$target.log" 2>&1 ||
    status=$?
  echo "$status" >"$build_dir/$target.status"
}

# The targets run JOBS at a time, each on its own core.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  log=$build_dir/$target.log
  status=$(cat "$build_dir/$target.status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf '%-22s ok      %s executions in %ss\n' "$target" "${execs:-?}" "$seconds"
  else
    printf '%-22s FAILED  exit %s, log %s\n' "$target" "$status" "$log"
    grep -E -A 30 'property violated|ERROR: |runtime error|SUMMARY' "$log" | head -n 60 || true
    ls "$artifacts/$target-"* 2>/dev/null || true
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
