#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo.sh [ARGS...] : build the library and the example host in build/, then
# run one broadcast with it. See `scripts/demo.sh --help`.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  cat <<'TEXT'
Usage: scripts/demo.sh [ARGS...]

Build the library, the tool and the example host in build/ (the host is
build/examples/ketvo-ibbe-demo, the tool build/tools/ketvo-ibbe), then run the
host once with ARGS, passed on unchanged; for the host's own options run
`scripts/demo.sh --help-host` or see examples/README.md. The build's progress
and warnings go to standard error, the host's report to standard output.
Installs the Debian packages the build needs when they are missing.

Settings (environment):
  JOBS  parallel build jobs (default: the number of processors)
TEXT
}
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
esac
scripts/ensure-deps.sh cmake make g++ libssl-dev libgmp-dev pkg-config
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" >&2
if [[ ${1:-} == --help-host ]]; then
  exec build/examples/ketvo-ibbe-demo --help
fi
exec build/examples/ketvo-ibbe-demo "$@"
