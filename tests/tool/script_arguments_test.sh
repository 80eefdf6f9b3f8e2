#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The scripts refuse what they cannot use before they install or build
# anything: a wrong argument is named, JOBS must be a whole number of 1 or
# more, each with exit status 2 and a pointer to --help; demo.sh builds with
# the compiler that CC and CXX name.
#   script_arguments_test.sh SOURCE_DIR
set -euo pipefail
root=$1
source "$(dirname "$0")/common.sh"

# Each line: environment setting (or -), the script and its arguments | what
# standard error must say.
while IFS='|' read -r setting command message; do
  env_args=()
  [[ $setting == - ]] || env_args=("$setting")
  status=0
  # shellcheck disable=SC2086  # the command splits on purpose
  (cd "$work" && env "${env_args[@]}" "$root"/$command) >"$work/out" 2>"$work/err" </dev/null ||
    status=$?
  [[ $status == 2 ]] || fail "$setting $command exited $status, not 2: $(cat "$work/err")"
  grep -qF -- "$message" "$work/err" || fail "$setting $command: stderr lacks '$message': $(cat "$work/err")"
  script=${command%% *}
  grep -qF "Try '$script --help'." "$work/err" || fail "$command: no pointer to --help"
done <<'TABLE'
-|scripts/test.sh extra|scripts/test.sh: unexpected argument 'extra'
JOBS=abc|scripts/test.sh|scripts/test.sh: JOBS must be a whole number of 1 or more, not 'abc'
JOBS=0|scripts/test.sh|JOBS must be a whole number of 1 or more, not '0'
-|scripts/sanitize.sh msan|scripts/sanitize.sh: unknown mode 'msan'; give asan or tsan
-|scripts/sanitize.sh|scripts/sanitize.sh: no mode given; give asan or tsan
-|scripts/sanitize.sh asan extra|scripts/sanitize.sh: unexpected argument 'extra'
JOBS=-3|scripts/sanitize.sh tsan|JOBS must be a whole number of 1 or more, not '-3'
-|scripts/fuzz.sh ten|scripts/fuzz.sh: SECONDS must be a whole number of 1 or more, not 'ten'
-|scripts/fuzz.sh 10 20|scripts/fuzz.sh: unexpected argument '20'
JOBS=x|scripts/fuzz.sh 5|JOBS must be a whole number of 1 or more, not 'x'
-|scripts/valgrind.sh extra|scripts/valgrind.sh: unexpected argument 'extra'
JOBS=1.5|scripts/valgrind.sh|JOBS must be a whole number of 1 or more, not '1.5'
-|scripts/check-install.sh --frobnicate|scripts/check-install.sh: unexpected argument '--frobnicate'
-|scripts/check-install.sh --build-dir|--build-dir needs a DIR
-|scripts/check-install.sh --build-dir /nonexistent/build|--build-dir /nonexistent/build is not a directory
JOBS=many|scripts/check-install.sh|JOBS must be a whole number of 1 or more, not 'many'
JOBS=abc|scripts/demo.sh|scripts/demo.sh: JOBS must be a whole number of 1 or more, not 'abc'
JOBS=abc|scripts/bench.sh|scripts/bench.sh: JOBS must be a whole number of 1 or more, not 'abc'
-|.ci/run extra|.ci/run: unexpected argument 'extra'
JOBS=0|.ci/run|.ci/run: JOBS must be a whole number of 1 or more, not '0'
TABLE

# demo.sh takes its compiler from CC and CXX, as test.sh does: one that does
# not exist is named before anything is configured.
status=0
CC=no-such-cc CXX=no-such-c++ "$root/scripts/demo.sh" >"$work/out" 2>"$work/err" </dev/null ||
  status=$?
[[ $status == 1 ]] && grep -qF "scripts/demo.sh: no compiler no-such-cc" "$work/err" ||
  fail "demo.sh with a compiler that does not exist: exit $status, $(cat "$work/err")"
echo "script arguments: ok"
