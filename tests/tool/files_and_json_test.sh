#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ketvo-ibbe's outputs for the next command and for programs: encapsulate
# writes the header and the secret to files that decapsulate reads (the secret
# readable by its owner only, nothing left behind when the call fails), every
# command answers --json with one JSON object, and with --json every refusal
# and usage error is a JSON object on standard output too.
#   files_and_json_test.sh TOOL
set -euo pipefail
tool=$1
source "$(dirname "$0")/common.sh"

blob=000000030005616c706861000462657461000567616d6d61
printf 'a master seed for the file tests' >"$work/seed"
seed=$work/seed
"$tool" extract --seed-file "$seed" beta >"$work/beta.key"
sent=$("$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102)
header=$(sed -n 's/^header: //p' <<<"$sent")
secret=$(sed -n 's/^secret: //p' <<<"$sent")

# ---- encapsulate --header-out and --secret-out ----------------------------------------
umask 022
expect_stdout 0 "" "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 \
  --header-out "$work/h" --secret-out "$work/s"
[[ $(cat "$work/h") == "$header" && $(cat "$work/s") == "$secret" ]] ||
  fail "the files hold '$(cat "$work/h")' and '$(cat "$work/s")'"
[[ $(stat -c %a "$work/s") == 600 ]] || fail "the secret file has mode $(stat -c %a "$work/s")"
[[ $(stat -c %a "$work/h") == 644 ]] || fail "the header file has mode $(stat -c %a "$work/h")"
# The header file is what decapsulate reads, and gives the sender's secret.
expect_stdout 0 "$secret" "$tool" decapsulate --seed-file "$seed" --user-key-file "$work/beta.key" \
  --blob "$blob" --header-file "$work/h" beta
# What does not go to a file is printed.
expect_stdout 0 "secret: $secret" "$tool" encapsulate --seed-file "$seed" --blob "$blob" \
  --encap-seed 0102 --header-out "$work/h2"
expect_stdout 0 "{\"header\":\"$header\"}" "$tool" encapsulate --seed-file "$seed" --blob "$blob" \
  --encap-seed 0102 --secret-out "$work/s2" --json
# A path that cannot be written is a usage error before anything is computed;
# a refused call leaves no file behind.
expect_stdout 2 "" "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 01 \
  --header-out /nonexistent/dir/h
grep -qF "cannot write /nonexistent/dir/h: No such file or directory (--header-out)" "$work/err" ||
  fail "no reason for the header file: $(cat "$work/err")"
expect_stdout 1 "" "$tool" encapsulate --seed-file "$seed" --blob 00000002000162000161 --encap-seed 01 \
  --header-out "$work/new-h" --secret-out "$work/new-s"
[[ ! -e $work/new-h && ! -e $work/new-s ]] || fail "a refused encapsulation left files behind"
expect_stdout 2 "" "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 01 \
  --header-out "$work/same" --secret-out "$work/same"
grep -qF -- "--header-out and --secret-out name the same file" "$work/err" ||
  fail "same file: $(cat "$work/err")"

# ---- --json on every command --------------------------------------------------------------
description=$("$tool" info | sed -n 's/^description: //p')
key=$(cat "$work/beta.key")
expect_stdout 0 "{\"abi_version\":27,\"description\":$description}" "$tool" info --json
expect_stdout 0 '{"self_test":"pass"}' "$tool" self-test --json
expect_stdout 0 "{\"labels\":[\"616c706861\",\"62657461\",\"67616d6d61\"],\"blob\":\"$blob\"}" \
  "$tool" blob --json gamma beta alpha
expect_stdout 0 "{\"label\":\"62657461\",\"user_key\":\"$key\"}" "$tool" extract --seed-file "$seed" \
  --json beta
digest=$("$tool" prepare --seed-file "$seed" --blob "$blob")
expect_stdout 0 "{\"blob\":\"$blob\",\"context_digest\":\"$digest\"}" "$tool" prepare \
  --seed-file "$seed" --blob "$blob" --json
expect_stdout 0 "{\"header\":\"$header\",\"secret\":\"$secret\"}" "$tool" encapsulate \
  --seed-file "$seed" --blob "$blob" --encap-seed 0102 --json
expect_stdout 0 "{\"secret\":\"$secret\"}" "$tool" decapsulate --seed-file "$seed" \
  --user-key-file "$work/beta.key" --blob "$blob" --header "$header" --json beta
"$tool" vectors --seed-file "$seed" --encap-seed 0102 --json alpha >"$work/vectors.json"
[[ $(head -c 1 "$work/vectors.json") == "{" ]] || fail "vectors --json is not JSON"

# ---- errors as JSON -------------------------------------------------------------------------
# Usage errors: the message on standard error with the hint, the object on
# standard output.
expect_stdout 2 '{"command":"extract","error":"give exactly one LABEL","exit_status":2}' \
  "$tool" extract --seed-file "$seed" --json
grep -qF "Try 'ketvo-ibbe extract --help'." "$work/err" || fail "no hint: $(cat "$work/err")"
expect_stdout 2 '{"command":"prepare","error":"unknown option --frobnicate","exit_status":2}' \
  "$tool" prepare --json --frobnicate
expect_stdout 2 '{"error":"unknown command frobnicate","exit_status":2}' "$tool" frobnicate --json
expect_stdout 2 '{"command":"prepare","error":"--blob is not hex: odd length (3 digits; two make a byte)","exit_status":2}' \
  "$tool" prepare --seed-file "$seed" --blob abc --json
# Refusals: the whole message, and the library's own words apart.
expect_stdout 1 '{"command":"decapsulate","error":"pivot/user_key mismatch","library_message":"pivot/user_key mismatch","exit_status":1}' \
  "$tool" decapsulate --seed-file "$seed" --user-key-file "$work/beta.key" --blob "$blob" \
  --header "$header" --json alpha
"$tool" prepare --seed-file "$seed" --blob 00000002000162000161 --json >"$work/out" 2>"$work/err" ||
  true
[[ $(cat "$work/out") == '{"command":"prepare","error":"labels blob not canonical; the blob of --blob: label 1 at byte offset 7 sorts before label 0;'*'","library_message":"labels blob not canonical","exit_status":1}' ]] ||
  fail "a refused blob as JSON: $(cat "$work/out")"
grep -qF "ketvo-ibbe prepare: labels blob not canonical; the blob of --blob" "$work/err" ||
  fail "the refusal is not on standard error: $(cat "$work/err")"
expect_stdout 1 '{"command":"blob","error":"labels at index 0 and 2 are equal","library_message":"labels at index 0 and 2 are equal","exit_status":1}' \
  "$tool" blob --json x y x
# A path that is not UTF-8 still makes valid JSON: the byte is escaped.
expect_stdout 2 '{"command":"extract","error":"cannot open /nonexistent/\\xff (--seed-file): No such file or directory","exit_status":2}' \
  "$tool" extract --seed-file $'/nonexistent/\xff' --json beta
# Without --json nothing goes to standard output.
expect_stdout 2 "" "$tool" extract --seed-file "$seed"
echo "files and JSON: ok"
