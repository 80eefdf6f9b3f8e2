#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `ketvo-ibbe vectors` against the independent model's known-answer file:
# for every case of the file, the tool is given the case's master seed,
# encapsulation seed and labels (in reverse order, so it has to sort them)
# and must print that case, as a file of one case, byte for byte. Labels go
# in as arguments (master seed on standard input) for every other case and as
# lines of standard input (master seed from a file) for the rest.
#   vectors_test.sh TOOL KAT_FILE
set -euo pipefail
tool=$1
kat=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# case_block NAME: the lines of the case object NAME, without a trailing comma.
case_block() {
  awk -v name="$1" '
    $0 == "   \"name\": \"" name "\"," { found = 1; print previous }
    found && /^  },?$/ { print "  }"; exit }
    found { print }
    { previous = $0 }' "$kat"
}

# field BLOCK_FILE KEY: the string value of a top-level key of the case.
field() { sed -n "s/^   \"$2\": \"\(.*\)\",\$/\1/p" "$1"; }

# labels_of BLOCK_FILE: the case's labels, one hex string per line.
labels_of() {
  awk '/^   "labels": \[$/ { inside = 1; next }
       inside && /^   \]/ { exit }
       inside { gsub(/[ ",]/, ""); print }' "$1"
}

failures=0
index=0
names=$(sed -n 's/^   "name": "\(.*\)",$/\1/p' "$kat")
[[ -n $names ]] || { echo "FAIL: no cases found in $kat" >&2; exit 1; }
for name in $names; do
  block="$work/$name.block"
  case_block "$name" >"$block"
  { head -n 4 "$kat"; cat "$block"; tail -n 2 "$kat"; } >"$work/$name.want"
  field "$block" master_seed >"$work/$name.seed"
  encap_seed=$(field "$block" encap_seed)
  mapfile -t labels < <(labels_of "$block" | tac)

  if ((index++ % 2 == 0)); then
    way=arguments
    "$tool" vectors --seed-file - --hex-seed --name "$name" --encap-seed="$encap_seed" \
      --hex-labels -- "${labels[@]}" <"$work/$name.seed" >"$work/$name.got"
  else
    way=lines
    printf '%s\n' "${labels[@]}" | sed '/^$/d' |
      "$tool" vectors --seed-file "$work/$name.seed" --hex-seed --name "$name" \
        --encap-seed="$encap_seed" --hex-labels >"$work/$name.got"
  fi
  if ! cmp -s "$work/$name.want" "$work/$name.got"; then
    echo "FAIL: $name (labels as $way) differs from $kat:" >&2
    diff "$work/$name.want" "$work/$name.got" | head -20 >&2 || true
    failures=$((failures + 1))
  fi
done
[[ $failures == 0 ]] || exit 1
echo "vectors reproduce every case of $kat: $(wc -w <<<"$names") cases"
