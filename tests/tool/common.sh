# SPDX-License-Identifier: Apache-2.0
# Sourced by the shell tests in tests/tool: a scratch folder that goes away
# at the end, and the checks of a command's exit status and words.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run_quietly COMMAND...: run COMMAND with nothing on standard input, its
# outputs in $work/out and $work/err; sets `status`.
run_quietly() {
  status=0
  "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

# expect STATUS STDERR_TEXT COMMAND...: COMMAND exits with STATUS and its
# standard error contains STDERR_TEXT.
expect() {
  local want=$1 text=$2
  shift 2
  run_quietly "$@"
  [[ $status == "$want" ]] || fail "$* exited $status, not $want: $(cat "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "$*: stderr lacks '$text': $(cat "$work/err")"
}

# expect_stdout STATUS STDOUT COMMAND...: COMMAND exits with STATUS and prints
# exactly STDOUT on standard output.
expect_stdout() {
  local want=$1 out=$2
  shift 2
  run_quietly "$@"
  [[ $status == "$want" ]] || fail "$* exited $status, not $want: $(cat "$work/err")"
  [[ $(cat "$work/out") == "$out" ]] || fail "$*: stdout is '$(cat "$work/out")', not '$out'"
}
