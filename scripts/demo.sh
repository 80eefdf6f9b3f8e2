#!/usr/bin/env bash
# demo.sh [ARGS...] : build the library and the example host, then run one
# broadcast with it. Arguments go to the example host (see examples/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-deps.sh cmake make g++ libssl-dev libgmp-dev pkg-config
cmake -S . -B build -DKETVO_IBBE_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
exec build/examples/ketvo-ibbe-demo "$@"
