#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# no_initialisers_test.sh LIST : every object file named in LIST (one path a
# line, the library's objects) has no section that runs code when the
# program or library is loaded (.init_array, .preinit_array, .ctors). A host
# that links the static archive runs its own start-up code in any order
# with such code, and may call the library before it has run.
set -euo pipefail
list=$1
objects=0
found=0
while IFS= read -r object; do
  [[ -n $object ]] || continue
  objects=$((objects + 1))
  sections=$(readelf -SW "$object" | grep -oE '\.(init_array|preinit_array|ctors)[.0-9]*' |
    sort -u | tr '\n' ' ') || true
  if [[ -n $sections ]]; then
    echo "$object: $sections"
    found=1
  fi
done <"$list"
[[ $objects -gt 0 ]] || { echo "no object files listed in $list"; exit 1; }
[[ $found == 0 ]] || { echo "the library has code that runs at load time"; exit 1; }
echo "$objects objects, none with code that runs at load time"
