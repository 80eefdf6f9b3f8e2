#!/usr/bin/env bash
# bench.sh [BENCHMARK_ARGS...] : build the benchmark in Release and run it.
# Writes Google Benchmark's JSON to $BENCH_OUT (default
# build-bench/ibbe_bench.json), prints the table of ns per label and ratios to
# the floor (bench/bench_table.py), then the heap peaks of one call at 4,096
# and 1,048,576 labels (peak_memory). BUILD_DIR picks the build folder (default
# build-bench). Extra arguments go to ibbe_bench, e.g.
# --benchmark_filter='floor|encapsulate' (the table needs the floor run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh cmake make g++ libssl-dev libgmp-dev pkg-config libbenchmark-dev python3
build_dir=${BUILD_DIR:-build-bench}
out=${BENCH_OUT:-$build_dir/ibbe_bench.json}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKETVO_IBBE_BUILD_BENCH=ON \
  -DKETVO_IBBE_BUILD_TESTS=OFF -DKETVO_IBBE_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target ibbe_bench peak_memory
"$build_dir"/bench/ibbe_bench --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
echo "results: $out"
python3 bench/bench_table.py "$out"
echo
"$build_dir"/bench/peak_memory
