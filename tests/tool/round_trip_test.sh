#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ketvo-ibbe as a shell user drives it: a blob from unsorted labels, a user
# key per member (in a file), one encapsulation, and every member's
# decapsulation giving the sender's secret; then the exit statuses and
# messages of refusals and usage errors, and --help everywhere.
#   round_trip_test.sh TOOL
set -euo pipefail
tool=$1
source "$(dirname "$0")/common.sh"

# The documented 24-byte blob of alpha, beta, gamma, from any order and any input.
want_blob=000000030005616c706861000462657461000567616d6d61
blob=$("$tool" blob gamma alpha beta)
[[ $blob == "$want_blob" ]] || fail "blob from arguments: $blob"
[[ $(printf 'beta\ngamma\nalpha\n' | "$tool" blob) == "$want_blob" ]] || fail "blob from lines"
[[ $(printf '67616d6d61\n62657461\n616c706861\n' | "$tool" blob --hex-labels) == "$want_blob" ]] ||
  fail "blob from hex lines"

printf 'a master seed for the round trip' >"$work/seed"
sent=$("$tool" encapsulate --seed-file "$work/seed" --blob "$blob" --encap-seed 0102)
header=$(sed -n 's/^header: //p' <<<"$sent")
secret=$(sed -n 's/^secret: //p' <<<"$sent")
[[ ${#header} == 128 && ${#secret} == 64 ]] || fail "encapsulate printed: $sent"
[[ $("$tool" encapsulate --seed-file "$work/seed" --blob "$blob" --encap-seed 0102 --json) == \
  "{\"header\":\"$header\",\"secret\":\"$secret\"}" ]] || fail "encapsulate --json differs"

# User keys go from extract's output to decapsulate through files, never as
# arguments: a user key gives away the master exponent.
for member in alpha beta gamma; do
  "$tool" extract --seed-file "$work/seed" "$member" >"$work/$member.key"
  # The seed from standard input is the same seed.
  got=$("$tool" decapsulate --seed-file - --user-key-file "$work/$member.key" --blob "$blob" \
    --header "$header" "$member" <"$work/seed")
  [[ $got == "$secret" ]] || fail "$member recovers $got, the sender has $secret"
done
# The user key from standard input, with whitespace around its hex text.
printf '  %s\r\n\n' "$(cat "$work/beta.key")" >"$work/beta.spaced"
got=$("$tool" decapsulate --seed-file "$work/seed" --user-key-file - --blob "$blob" \
  --header "$header" --json beta <"$work/beta.spaced")
[[ $got == "{\"secret\":\"$secret\"}" ]] || fail "user key from standard input: $got"

# The seed as hex text gives the same provider.
od -An -tx1 "$work/seed" | tr -d ' \n' >"$work/seed.hex"
[[ $("$tool" extract --seed-file "$work/seed.hex" --hex-seed beta) == \
  $("$tool" extract --seed-file "$work/seed" beta) ]] || fail "--hex-seed gives another key"

# Refusals: status 1 and the library's (or the builder's) message.
alpha_gamma=$("$tool" blob alpha gamma)
cut -c3- "$work/beta.key" >"$work/short.key"
expect 1 "pivot/user_key mismatch" "$tool" decapsulate --seed-file "$work/seed" \
  --user-key-file "$work/alpha.key" --blob "$blob" --header "$header" beta
expect 1 "pivot not authorized in context" "$tool" decapsulate --seed-file "$work/seed" \
  --user-key-file "$work/beta.key" --blob "$alpha_gamma" --header "$header" beta
expect 1 "bad key or header length" "$tool" decapsulate --seed-file "$work/seed" \
  --user-key-file "$work/short.key" --blob "$blob" --header "$header" beta
expect 1 "too many labels" "$tool" prepare --seed-file "$work/seed" --max-labels 2 --blob "$blob"
expect 1 "labels blob not canonical" "$tool" prepare --seed-file "$work/seed" \
  --blob 00000002000162000161
expect 1 "labels at index 0 and 2 are equal" "$tool" blob x y x
: >"$work/empty"
expect 1 "invalid args" "$tool" extract --seed-file "$work/empty" beta

# Usage errors: status 2.
expect 2 "no command given" "$tool"
expect 2 "unknown command" "$tool" frobnicate
expect 2 "unknown option --seed" "$tool" extract --seed 6b6174 beta
expect 2 "--seed-file PATH|- is required" "$tool" extract beta
expect 2 "cannot open" "$tool" extract --seed-file "$work/missing" beta
expect 2 "--blob is not hex: 'g' at offset 1 is not a hex digit" "$tool" prepare \
  --seed-file "$work/seed" --blob 0g
expect 2 "--encap-seed HEX is required" "$tool" encapsulate --seed-file "$work/seed" --blob "$blob"
expect 2 "give exactly one LABEL" "$tool" extract --seed-file "$work/seed" alpha beta
expect 2 "unexpected argument" "$tool" info extra
# A user key on the command line is refused before anything is read; so is
# reading both secrets from the one standard input.
beta_key=$(cat "$work/beta.key")
expect 2 "unknown option --user-key; use --user-key-file" "$tool" decapsulate \
  --seed-file "$work/seed" --user-key "$beta_key" --blob "$blob" --header "$header" beta
expect 2 "unknown option --user-key; use --user-key-file" "$tool" decapsulate \
  --seed-file "$work/seed" --user-key="$beta_key" --blob "$blob" --header "$header" beta
expect 2 "cannot both read standard input" "$tool" decapsulate --seed-file - \
  --user-key-file - --blob "$blob" --header "$header" beta
expect 2 "--user-key-file PATH|- is required" "$tool" decapsulate --seed-file "$work/seed" \
  --blob "$blob" --header "$header" beta
expect 2 "cannot open" "$tool" decapsulate --seed-file "$work/seed" \
  --user-key-file "$work/missing" --blob "$blob" --header "$header" beta
printf 'not a key\n' >"$work/text.key"
expect 2 "the user key in --user-key-file $work/text.key is not hex" "$tool" decapsulate \
  --seed-file "$work/seed" \
  --user-key-file "$work/text.key" --blob "$blob" --header "$header" beta
expect 2 "--max-labels takes a number" "$tool" prepare --seed-file "$work/seed" \
  --max-labels 4294967296 --blob "$blob"

# --help for the tool and every subcommand, on standard output with status 0.
for command in "" info self-test blob extract prepare encapsulate decapsulate vectors; do
  # shellcheck disable=SC2086
  "$tool" $command --help >"$work/help" || fail "'$command --help' failed"
  grep -q '^Usage: ketvo-ibbe' "$work/help" || fail "'$command --help' prints no usage"
done
echo "round trip and exit statuses: ok"
