#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# demo_seed_from_stdin_test.sh DEMO SEED_FILE : the example host reads its
# master seed from standard input when --seed-file is "-".
set -euo pipefail
"$1" --seed-file - <"$2"
