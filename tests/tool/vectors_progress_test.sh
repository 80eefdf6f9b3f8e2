#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `ketvo-ibbe vectors` over a large context with every member checked: it
# says once, wherever standard error goes, how long the whole check would
# take and what --check-members offers; on a terminal it also shows the count,
# the rate and the time left. The runs are stopped once they have said so.
#   vectors_progress_test.sh TOOL
set -euo pipefail
tool=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_for FILE TEXT: until FILE holds TEXT, for two minutes at most.
wait_for() {
  for _ in $(seq 1200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$2' in $1 after two minutes: $(tr '\r' '\n' <"$1" | tail -n 3)"
}

printf 'a master seed for the progress test' >"$work/seed"
# 20,000 members: every check reads the whole blob, minutes in all.
seq -f 'member-%08g' 20000 >"$work/labels"
run=("$tool" vectors --seed-file "$work/seed" --encap-seed 01)

# Standard error that is no terminal: the hint alone, no progress line.
timeout 300 "${run[@]}" <"$work/labels" >/dev/null 2>"$work/plain.err" &
pids+=($!)
wait_for "$work/plain.err" "ketvo-ibbe vectors: note: checking 20000 members takes about"
grep -qF -- "--check-members N checks a sample of N members, --check-members none skips" \
  "$work/plain.err" || fail "the hint does not name --check-members: $(cat "$work/plain.err")"
[[ $(grep -c . "$work/plain.err") == 1 ]] || fail "more than the hint: $(cat "$work/plain.err")"
! grep -q $'\r' "$work/plain.err" || fail "a progress line where no terminal is"
kill "${pids[0]}"

# A terminal: the progress line with the rate and the time left.
if command -v script >/dev/null; then
  timeout 300 script -qec "\"$tool\" vectors --seed-file \"$work/seed\" --encap-seed 01 \
    <\"$work/labels\" >/dev/null" /dev/null >"$work/terminal.out" 2>/dev/null </dev/null &
  pids+=($!)
  wait_for "$work/terminal.out" " a second, about "
  line=$(tr '\r' '\n' <"$work/terminal.out" | grep -F ' a second, about ' | tail -n 1)
  [[ $line =~ checked\ [0-9]+\ of\ 20000\ members,\ [0-9.]+\ a\ second,\ about\ [0-9]+\ (s|min|h\ [0-9]+\ min)\ left ]] ||
    fail "progress line: $line"
  wait_for "$work/terminal.out" "ketvo-ibbe vectors: note: checking 20000 members takes about"
fi
echo "vectors progress: ok"
