#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ketvo-ibbe's inputs beyond the command line and its own words around the
# library's messages: blobs and headers from files and standard input (also
# a blob too long for an argument), one reader of standard input at most,
# CRLF label lines, the explanation of every kind of refused blob, wrong
# lengths, an empty seed file and an unreadable file, what is wrong with a
# value that is not hex, a seed file that ends in a line break, `vectors
# --check-members`, --version, the help's columns, and decapsulation with a
# seed other than the sender's.
#   inputs_and_messages_test.sh TOOL
set -euo pipefail
tool=$1
source "$(dirname "$0")/common.sh"

want_blob=000000030005616c706861000462657461000567616d6d61
printf 'a master seed for the input tests' >"$work/seed"
seed=$work/seed

# ---- blobs and headers from files --------------------------------------------
printf '%s\n' "$want_blob" >"$work/blob.hex"
digest=$("$tool" prepare --seed-file "$seed" --blob "$want_blob")
[[ $("$tool" prepare --seed-file "$seed" --blob-file "$work/blob.hex") == "$digest" ]] ||
  fail "--blob-file gives another digest"
[[ $("$tool" prepare --seed-file "$seed" --blob-file - <"$work/blob.hex") == "$digest" ]] ||
  fail "--blob-file - gives another digest"
sent=$("$tool" encapsulate --seed-file "$seed" --blob-file "$work/blob.hex" --encap-seed 01)
[[ $sent == $("$tool" encapsulate --seed-file "$seed" --blob "$want_blob" --encap-seed 01) ]] ||
  fail "encapsulate --blob-file differs from --blob"
sed -n 's/^header: //p' <<<"$sent" >"$work/header.hex"
secret=$(sed -n 's/^secret: //p' <<<"$sent")
"$tool" extract --seed-file "$seed" beta >"$work/beta.key"
got=$("$tool" decapsulate --seed-file "$seed" --user-key-file "$work/beta.key" \
  --blob-file "$work/blob.hex" --header-file - beta <"$work/header.hex")
[[ $got == "$secret" ]] || fail "decapsulate with --blob-file and --header-file -: $got"

# 6,000 labels of 15 bytes: a blob of about 200 KB of hex, more than one
# argument may hold, goes through a file.
seq -f 'member-%08g' 6000 | "$tool" blob >"$work/big.hex"
[[ $(wc -c <"$work/big.hex") -gt 131072 ]] || fail "the big blob is not that big"
"$tool" prepare --seed-file "$seed" --blob-file "$work/big.hex" >/dev/null ||
  fail "prepare refuses a blob read from a file"

expect 2 "give --blob or --blob-file, not both" "$tool" prepare --seed-file "$seed" \
  --blob "$want_blob" --blob-file "$work/blob.hex"
expect 2 "--blob HEX or --blob-file PATH|- is required" "$tool" prepare --seed-file "$seed"
expect 2 "--header HEX or --header-file PATH|- is required" "$tool" decapsulate \
  --seed-file "$seed" --user-key-file "$work/beta.key" --blob "$want_blob" beta
printf 'zz\n' >"$work/not-hex"
expect 2 "the hex text of --blob-file $work/not-hex is not hex" "$tool" prepare \
  --seed-file "$seed" --blob-file "$work/not-hex"
# Standard input serves one option at most, whichever they are.
expect 2 "--seed-file - and --blob-file - cannot both read standard input" "$tool" prepare \
  --seed-file - --blob-file -
expect 2 "--blob-file - and --header-file - cannot both read standard input" "$tool" \
  decapsulate --seed-file "$seed" --user-key-file "$work/beta.key" --blob-file - \
  --header-file - beta
expect 2 "--user-key-file - and --header-file - cannot both read standard input" "$tool" \
  decapsulate --seed-file "$seed" --user-key-file - --blob "$want_blob" --header-file - beta

# ---- label lines ---------------------------------------------------------------
# A CRLF file gives the same labels as an LF file; a CR inside a line stays.
[[ $(printf 'beta\r\ngamma\r\nalpha\r\n' | "$tool" blob) == "$want_blob" ]] ||
  fail "CRLF lines give other labels"
[[ $(printf 'gamma\r\nbeta\nalpha' | "$tool" blob) == "$want_blob" ]] ||
  fail "mixed line ends give other labels"
[[ $(printf 'a\rb\r\n' | "$tool" blob --json) == '{"labels":["610d62"],"blob":"000000010003610d62"}' ]] ||
  fail "a CR inside a line is lost"
[[ $(printf '610d\r\n' | "$tool" blob --hex-labels) == 000000010002610d ]] ||
  fail "a hex label ending in CR is not kept"

# ---- the tool's words around the library's ------------------------------------------
# Each bad blob: the library's message, then where and why.
while read -r blob message detail; do
  expect 1 "ketvo-ibbe prepare: ${message//_/ }; the blob of --blob: ${detail//_/ }" \
    "$tool" prepare --seed-file "$seed" --blob "$blob"
done <<'TABLE'
000001                  short_labels_blob           3_bytes,_fewer_than_the_4_of_the_label_count
0000000200016100        truncated_label_length      label_1_at_byte_offset_7:_the_blob_ends_before
00000002000161000562    truncated_label_bytes       label_1_at_byte_offset_7_has_length_5_but_only_1_byte_follow
000000020001610000      empty_label                 label_1_at_byte_offset_7_has_length_0
00000002000162000161    labels_blob_not_canonical   label_1_at_byte_offset_7_sorts_before_label_0
00000002000161000161    labels_blob_not_canonical   label_1_at_byte_offset_7_repeats_label_0
0000000100016100        trailing_bytes_in_labels_blob 1_byte_after_the_last_of_the_1_labels,_from_byte_offset_7
TABLE
echo 00000000 >"$work/empty-blob"
expect 1 "empty context; the blob of --blob-file $work/empty-blob has no labels" \
  "$tool" prepare --seed-file "$seed" --blob-file "$work/empty-blob"
expect 1 "too many labels; the blob of --blob has 3 labels, more than --max-labels 2" \
  "$tool" prepare --seed-file "$seed" --max-labels 2 --blob "$want_blob"
# encapsulate and decapsulate explain a refused blob the same way.
expect 1 "labels blob not canonical; the blob of --blob: label 1 at byte offset 7" \
  "$tool" encapsulate --seed-file "$seed" --blob 00000002000162000161 --encap-seed 01
cut -c3- "$work/beta.key" >"$work/short.key"
expect 1 "bad key or header length; the user key has 63 bytes and the header (--header-file" \
  "$tool" decapsulate --seed-file "$seed" --user-key-file "$work/short.key" \
  --blob "$want_blob" --header-file "$work/header.hex" beta
: >"$work/empty"
expect 1 "invalid args; the master seed from --seed-file $work/empty is empty" \
  "$tool" extract --seed-file "$work/empty" beta
expect 1 "invalid args; the master seed from --seed-file $work/empty is empty" \
  "$tool" vectors --seed-file "$work/empty" --encap-seed 01 beta
expect 2 "ketvo-ibbe extract: cannot open $work/missing (--seed-file): No such file or directory" \
  "$tool" extract --seed-file "$work/missing" beta
expect 2 "ketvo-ibbe prepare: cannot read $work (--blob-file): Is a directory" \
  "$tool" prepare --seed-file "$seed" --blob-file "$work"

# ---- what is wrong with hex ---------------------------------------------------
# Each refusal names the option or file, the offset and the reason.
"$tool" extract --seed-file "$seed" beta >"$work/good.key"
printf '0x%s\n' "$(cat "$work/good.key")" >"$work/0x.key"
{ head -c 64 "$work/good.key"; printf '\n'; tail -c +65 "$work/good.key"; } >"$work/split.key"
printf '  %s\n' "$want_blob" | sed 's/6c/6q/' >"$work/q-blob.hex"
printf 'header: %s\nsecret: %s\n' "$(head -c 128 "$work/good.key")" "$(head -c 64 "$work/good.key")" \
  >"$work/encapsulate.out"
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086  # the arguments split on purpose
  expect 2 "$message" "$tool" $args
done <<TABLE
extract --seed-file $seed --hex-label abc|ketvo-ibbe extract: LABEL is not hex: odd length (3 digits; two make a byte)
prepare --seed-file $seed --blob 0x$want_blob|--blob is not hex: it starts with 0x; give the digits alone
prepare --seed-file $seed --blob 00000001000161g|--blob is not hex: 'g' at offset 14 is not a hex digit
encapsulate --seed-file $seed --blob $want_blob --encap-seed 123|--encap-seed is not hex: odd length (3 digits
prepare --seed-file $seed --blob-file $work/q-blob.hex|the hex text of --blob-file $work/q-blob.hex is not hex: 'q' at offset 17 is not a hex digit
decapsulate --seed-file $seed --user-key-file $work/0x.key --blob $want_blob --header-file $work/header.hex beta|the user key in --user-key-file $work/0x.key is not hex: it starts with 0x
decapsulate --seed-file $seed --user-key-file $work/split.key --blob $want_blob --header-file $work/header.hex beta|is not hex: a line break at offset 64 inside the hex text; give one value
decapsulate --seed-file $seed --user-key-file $work/good.key --blob $want_blob --header-file $work/encapsulate.out beta|is not hex: it holds the "header: " and "secret: " lines that encapsulate prints; write the header alone with encapsulate --header-out FILE
extract --seed-file $work/0x.key --hex-seed beta|the master seed in --seed-file $work/0x.key is not hex: it starts with 0x
blob --hex-labels 6162 616|label 1 is not hex: odd length (3 digits
TABLE
printf '6162\n61 62\n' >"$work/labels.hex"
# Labels from the lines of standard input name their line.
expect 2 "label 1 (line 2) is not hex: a space at offset 2 is not a hex digit" \
  sh -c '"$1" blob --hex-labels <"$2"' sh "$tool" "$work/labels.hex"

# ---- a seed file that ends in a line break -----------------------------------------
# `echo seed > file` puts a line break in the seed: it is used as it is, as
# documented, and the tool says so once on standard error.
echo 'a master seed' >"$work/echoed.seed"
printf 'a master seed' >"$work/printed.seed"
"$tool" extract --seed-file "$work/echoed.seed" beta >"$work/echoed.key" 2>"$work/err"
[[ $(grep -c 'ends in a line break, which is part of the seed' "$work/err") == 1 ]] ||
  fail "no single note about the seed's line break: $(cat "$work/err")"
grep -qF "ketvo-ibbe extract: note: the master seed from --seed-file $work/echoed.seed" \
  "$work/err" || fail "the note does not name the file: $(cat "$work/err")"
[[ $(cat "$work/echoed.key") != $("$tool" extract --seed-file "$work/printed.seed" beta) ]] ||
  fail "the line break was dropped from the seed"
printf 'a master seed\n' | "$tool" extract --seed-file - beta 2>"$work/err" >/dev/null
grep -qF 'the master seed from --seed-file - (standard input) ends in a line break' "$work/err" ||
  fail "no note for a seed from standard input: $(cat "$work/err")"
for quiet in "--seed-file $work/printed.seed" "--seed-file $seed" "--seed-file $work/seed.hex --hex-seed"; do
  od -An -tx1 "$seed" | tr -d ' \n' >"$work/seed.hex"
  echo >>"$work/seed.hex"
  # shellcheck disable=SC2086
  "$tool" extract $quiet beta 2>"$work/err" >/dev/null
  [[ ! -s $work/err ]] || fail "a note for $quiet: $(cat "$work/err")"
done

# ---- another master seed -----------------------------------------------------------
# The library cannot tell a handle of another seed: status 0, another secret.
printf 'not the sender seed' >"$work/other-seed"
got=$("$tool" decapsulate --seed-file "$work/other-seed" --user-key-file "$work/beta.key" \
  --blob "$want_blob" --header-file "$work/header.hex" beta)
[[ ${#got} == 64 && $got != "$secret" ]] || fail "another seed gives '$got'"

# ---- vectors --check-members ------------------------------------------------------
"$tool" vectors --seed-file "$seed" --encap-seed 01 alpha beta gamma >"$work/all.json" \
  2>"$work/all.err"
[[ ! -s $work/all.err ]] || fail "vectors writes to a standard error that is no terminal"
for check in all none 0 2 3 100; do
  "$tool" vectors --seed-file "$seed" --encap-seed 01 --check-members "$check" alpha beta gamma |
    cmp -s - "$work/all.json" || fail "--check-members $check changes the output"
done
for check in some -1 2x ""; do
  expect 2 "--check-members takes all, none or a number" "$tool" vectors --seed-file "$seed" \
    --encap-seed 01 --check-members "$check" alpha
done

# ---- --version and help ---------------------------------------------------------------
"$tool" --version >"$work/version"
grep -qE '^ketvo-ibbe [0-9]+\.[0-9]+\.[0-9]+$' "$work/version" || fail "--version: $(cat "$work/version")"
grep -qF 'loaded library: ABI version 27' "$work/version" || fail "--version lacks the ABI version"
# Every option's description starts in column 25, or the option stands alone.
for command in info self-test blob extract prepare encapsulate decapsulate vectors; do
  "$tool" "$command" --help >"$work/help"
  awk -v cmd="$command" '
    /^  -/ {
      if (index(substr($0, 3), "  ") == 0) next  # a long name on a line of its own
      if (substr($0, 23, 2) == "  " && substr($0, 25, 1) != " ") next
      print cmd ": misaligned: " $0
      bad = 1
    }
    END { exit bad }' "$work/help" || fail "help columns of $command"
done

# ---- a terminal on standard input ------------------------------------------------------
# `blob` with no labels says where it reads them from, on standard error.
if command -v script >/dev/null; then
  note=$(timeout 20 script -qec "\"$tool\" blob" /dev/null </dev/null 2>&1 || true)
  [[ $note == *"reading labels from standard input"* ]] || fail "blob on a terminal: $note"
fi
echo "inputs and messages: ok"
