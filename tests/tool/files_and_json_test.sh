#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ketvo-ibbe's outputs for the next command and for programs: encapsulate
# writes the header and the secret to files that decapsulate reads (the secret
# readable by its owner only, nothing left behind when the call fails), or to
# standard output, a pipe or a process substitution; every command answers
# --json with one JSON object (--json also before the command, and with
# --version), and with --json every refusal and usage error is a JSON object
# on standard output too.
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

# ---- outputs in a pipe ---------------------------------------------------------------
# "-" and /dev/stdout are standard output: the header line there, in its
# place among the tool's other output, also when standard output is a file
# that already holds something; the next command reads it from a pipe.
expect_stdout 0 "$header" "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 \
  --header-out - --secret-out "$work/s-pipe"
expect_stdout 0 "$header"$'\n'"secret: $secret" "$tool" encapsulate --seed-file "$seed" \
  --blob "$blob" --encap-seed 0102 --header-out /dev/stdout
expect_stdout 0 "$header"$'\n'"$secret" "$tool" encapsulate --seed-file "$seed" --blob "$blob" \
  --encap-seed 0102 --header-out - --secret-out /dev/stdout
got=$("$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out - \
  --secret-out /dev/null | "$tool" decapsulate --seed-file "$seed" \
  --user-key-file "$work/beta.key" --blob "$blob" --header-file - beta)
[[ $got == "$secret" ]] || fail "a header through a pipe gives '$got'"
got=$("$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 \
  --header-out /dev/stdout --secret-out "$work/s-pipe" | cat)
[[ $got == "$header" ]] || fail "--header-out /dev/stdout into a pipe gives '$got'"
{
  echo before
  "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out /dev/stdout \
    --secret-out /dev/stdout
  echo after
} >"$work/stdout-file"
[[ $(cat "$work/stdout-file") == before$'\n'"$header"$'\n'"$secret"$'\n'after ]] ||
  fail "/dev/stdout onto a file: $(cat "$work/stdout-file")"
# Process substitution: a pipe behind /dev/fd/N, written as a stream.
"$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 \
  --header-out >(cat >"$work/substituted") --secret-out "$work/s-pipe"
wait $!
[[ $(cat "$work/substituted") == "$header" ]] || fail "--header-out >(...) got '$(cat "$work/substituted")'"
# One JSON object is all of standard output under --json.
expect_stdout 2 '{"command":"encapsulate","error":"--header-out - writes standard output, where --json prints its object; give --header-out a file, or leave out --json","exit_status":2}' \
  "$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out - --json
# One regular file by two names is still one file.
expect 2 "--header-out and --secret-out name the same file $work/./one" "$tool" encapsulate \
  --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out "$work/./one" \
  --secret-out "$work/one"
[[ ! -e $work/one ]] || fail "a refused pair of outputs left a file behind"

# ---- the secret's file is its owner's --------------------------------------------------
# An existing file is made 0600 too; a pipe keeps its mode.
printf 'old\n' >"$work/old-secret"
chmod 644 "$work/old-secret"
"$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out /dev/null \
  --secret-out "$work/old-secret"
[[ $(stat -c %a "$work/old-secret") == 600 && $(cat "$work/old-secret") == "$secret" ]] ||
  fail "an existing secret file has mode $(stat -c %a "$work/old-secret"): $(cat "$work/old-secret")"
mkfifo -m 644 "$work/fifo"
cat "$work/fifo" >"$work/from-fifo" &
reader=$!
"$tool" encapsulate --seed-file "$seed" --blob "$blob" --encap-seed 0102 --header-out /dev/null \
  --secret-out "$work/fifo"
wait "$reader"
[[ $(cat "$work/from-fifo") == "$secret" ]] || fail "the secret through a FIFO: $(cat "$work/from-fifo")"
[[ $(stat -c %a "$work/fifo") == 644 ]] || fail "the FIFO's mode became $(stat -c %a "$work/fifo")"

# ---- --json on every command --------------------------------------------------------------
description=$("$tool" info | sed -n 's/^description: //p')
key=$(cat "$work/beta.key")
expect_stdout 0 "{\"abi_version\":27,\"description\":$description}" "$tool" info --json
# --json before the command's name is the command's own.
expect_stdout 0 "{\"abi_version\":27,\"description\":$description}" "$tool" --json info
expect_stdout 0 '{"self_test":"pass"}' "$tool" --json self-test --json
expect_stdout 2 '{"command":"extract","error":"give exactly one LABEL","exit_status":2}' \
  "$tool" --json extract --seed-file "$seed"
expect 2 "unknown command --hex-seed; options go after the command's name" "$tool" --hex-seed info
version=$("$tool" --version | sed -n '1s/^ketvo-ibbe //p')
want_version="{\"program\":\"ketvo-ibbe\",\"version\":\"$version\",\"built_with\":{\"library\":\"libketvo_ibbe_provider\",\"version\":\"$version\",\"abi_version\":27},\"loaded_library\":{\"abi_version\":27}}"
expect_stdout 0 "$want_version" "$tool" --version --json
expect_stdout 0 "$want_version" "$tool" --json --version
expect 2 "--version takes no argument but --json, not extra" "$tool" --version extra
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
