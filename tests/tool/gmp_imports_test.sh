#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# gmp_imports_test.sh LIBRARY : the library's imports from GMP are mpn
# functions only (at least one, so the check is not vacuous).
set -euo pipefail
imports=$(nm -D --undefined-only "$1" | awk '{print $NF}' | grep '^__gmp' || true)
mpn=$(grep -c '^__gmpn_' <<<"$imports" || true)
other=$(grep -v '^__gmpn_' <<<"$imports" || true)
if [[ $mpn -eq 0 ]]; then
  echo "no mpn import from GMP found in $1" >&2
  exit 1
fi
if [[ -n $other ]]; then
  echo "imports from GMP beyond the mpn layer:" >&2
  echo "$other" >&2
  exit 1
fi
echo "GMP imports: $(tr '\n' ' ' <<<"$imports")"
