#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bench.sh [BENCHMARK_ARGS...] : build the benchmark in Release and run it.
# See `scripts/bench.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
script=scripts/bench.sh
source scripts/lib/common.sh
usage() {
  cat <<'TEXT'
Usage: scripts/bench.sh [BENCHMARK_ARGS...]

Build the benchmark in Release and run it: Google Benchmark's JSON goes to
BENCH_OUT, then the table of ns per label and ratios to the floor
(bench/bench_table.py), then the heap peaks of one call at 4,096 and
1,048,576 labels (peak_memory), then each field operation beside OpenSSL's
(field_bench), then the SHA-256 lanes against six serial compressions
(sha256_bench, its JSON in BUILD_DIR/sha256_bench.json, its table by
bench/sha256_table.py), then the thread scaling of encapsulation and
decapsulation at 8 threads (thread_bench). Extra arguments go to
ibbe_bench, for example --benchmark_filter='floor|encapsulate' (the table
needs the floor run). Installs Google Benchmark and python3 when they are
missing.

thread_bench pins each thread to a CPU and runs, in interleaved rounds, the
library, a control with the same memory traffic and allocations (memory), one
with the same SHA-256 compressions (sha) and a register-only loop, each at
one thread on every CPU in turn and at 8 at once; a window that another task
disturbed runs again. Its "scaling" column is the rate per thread at 8 over
the rate at 1 (1.000 is linear), "lib/ctl" the library's scaling over the
slower of the memory and SHA controls', round by round: below 0.97 the
library's threads lose to each other more than the machine takes. About 70
seconds; give it CPUs that nothing else runs on.

Settings (environment):
  BUILD_DIR  the build folder (default build-bench)
  BENCH_OUT  the JSON results (default BUILD_DIR/ibbe_bench.json)
  JOBS       parallel build jobs, 1 or more (default: the number of
             processors)
  THREAD_CPUS  the CPUs of thread_bench, as taskset -c takes them (default:
             those the script may use); its 8 threads take the first 8 of
             them, its main thread the ninth
  THREAD_ARGS  arguments of thread_bench, for example '--rounds=20' or
             '--own-handle' (a handle per thread) or '--own-blob' (inputs
             per thread)
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
read_jobs
scripts/ensure-deps.sh cmake make g++ libssl-dev libgmp-dev pkg-config libbenchmark-dev python3
build_dir=${BUILD_DIR:-build-bench}
out=${BENCH_OUT:-$build_dir/ibbe_bench.json}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKETVO_IBBE_BUILD_BENCH=ON \
  -DKETVO_IBBE_BUILD_TESTS=OFF -DKETVO_IBBE_BUILD_EXAMPLES=OFF -DKETVO_IBBE_BUILD_TOOLS=OFF \
  >/dev/null
cmake --build "$build_dir" -j"$jobs" --target ibbe_bench peak_memory field_bench sha256_bench \
  thread_bench
"$build_dir"/bench/ibbe_bench --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
echo "results: $out"
python3 bench/bench_table.py "$out"
echo
"$build_dir"/bench/peak_memory
echo
"$build_dir"/bench/field_bench
echo
sha256_out=$build_dir/sha256_bench.json
"$build_dir"/bench/sha256_bench --benchmark_out="$sha256_out" --benchmark_out_format=json
echo
echo "results: $sha256_out"
python3 bench/sha256_table.py "$sha256_out"
echo
thread_cpus=${THREAD_CPUS:-}
read -r -a thread_args <<<"${THREAD_ARGS:-}"
if [[ -n $thread_cpus ]]; then
  taskset -c "$thread_cpus" "$build_dir"/bench/thread_bench "${thread_args[@]}"
else
  "$build_dir"/bench/thread_bench "${thread_args[@]}"
fi
