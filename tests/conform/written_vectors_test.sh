#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# written_vectors_test.sh TOOL OUTPUT PYTHON VECTORS_DIR : the file of
# --write-vectors, made with no candidate and with random cases, checked
# call by call with the independent model of VECTORS_DIR.
set -euo pipefail
tool=$1 output=$2 python=$3 vectors=$4
"$tool" --write-vectors "$output" --random 400
"$python" "$(dirname "$0")/check_written_vectors.py" "$output" "$vectors" --min-random-calls 400
