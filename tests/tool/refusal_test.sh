#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# refusal_test.sh STATUS TEXT COMMAND... : COMMAND exits with STATUS exactly
# (a crash must not pass for a refusal) and says TEXT on standard output or
# standard error; what it said is shown either way.
set -uo pipefail
want=$1 text=$2
shift 2
out=$("$@" 2>&1 </dev/null)
status=$?
echo "$out"
if [[ $status != "$want" ]]; then
  echo "FAIL: $* exited $status, not $want" >&2
  exit 1
fi
if ! grep -qF -- "$text" <<<"$out"; then
  echo "FAIL: $* does not say '$text'" >&2
  exit 1
fi
